// Writes seed corpora for the three fuzz targets, built in code:
//   make_seeds OUTPUT_DIRECTORY [BMP_SUITE_DIRECTORY]
// makes OUTPUT_DIRECTORY/{bmp_reader,options,whole_run}. Files of the BMP
// Suite, when its directory is given (it must exist), join the reader's seeds
// as they are and the whole run's seeds behind a few angle and option words.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veerix::testing::BmpFixture;
using veerix::testing::makeBmp;
using veerix::testing::readFile;
using veerix::testing::writeFile;

struct NamedBytes {
    std::string name;
    std::string bytes;
};

// A file with the 12-byte core header (width and height as unsigned 16-bit
// fields, then planes and bit count), whose pixels are those makeBmp gives a
// bottom-up file of the same size, behind paletteBytes of palette.
std::string coreHeaderBmp(std::uint16_t width, std::uint16_t height, std::uint16_t bitCount, std::uint32_t paletteBytes)
{
    const std::string plain = makeBmp(BmpFixture{.width = width, .height = height});
    const std::string pixels = plain.substr(54);
    const std::uint32_t offset = 26 + paletteBytes;
    std::string bytes(offset, '\0');
    const auto put = [&bytes](std::size_t at, std::uint32_t value, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
        }
    };
    put(0, 0x4D42, 2);
    put(2, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put(10, offset, 4);
    put(14, 12, 4);
    put(18, width, 2);
    put(20, height, 2);
    put(22, 1, 2);
    put(24, bitCount, 2);
    for (std::uint32_t i = 0; i < paletteBytes; ++i) {
        bytes[26 + i] = static_cast<char>(0x5A ^ i);
    }
    return bytes + pixels;
}

std::vector<NamedBytes> bitmapSeeds()
{
    std::vector<NamedBytes> seeds;
    for (const std::uint32_t header : {40u, 108u, 124u}) {
        for (const bool topDown : {false, true}) {
            seeds.push_back(
                {"info" + std::to_string(header) + (topDown ? "-topdown" : "") + ".bmp",
                 makeBmp(BmpFixture{.width = 5, .height = 3, .topDown = topDown, .infoHeaderSize = header})});
        }
    }
    seeds.push_back({"palette.bmp", makeBmp(BmpFixture{.width = 3, .height = 2, .paletteBytes = 1024})});
    for (std::int32_t width = 1; width <= 4; ++width) {
        seeds.push_back({"width" + std::to_string(width) + ".bmp", makeBmp(BmpFixture{.width = width, .height = 2})});
    }
    seeds.push_back({"unpadded-last-row.bmp", makeBmp(BmpFixture{.width = 5, .height = 2, .padLastRow = false})});
    seeds.push_back({"no-rows.bmp", makeBmp(BmpFixture{.width = 7, .height = 0})});
    seeds.push_back({"no-columns.bmp", makeBmp(BmpFixture{.width = 0, .height = 7})});
    seeds.push_back({"one-pixel.bmp", makeBmp(BmpFixture{.width = 1, .height = 1})});
    seeds.push_back({"larger.bmp", makeBmp(BmpFixture{.width = 23, .height = 17})});
    seeds.push_back(
        {"eight-bit.bmp", makeBmp(BmpFixture{.width = 4, .height = 2, .paletteBytes = 1024, .bitCount = 8})});
    seeds.push_back({"thirty-two-bit.bmp", makeBmp(BmpFixture{.width = 2, .height = 2, .bitCount = 32})});
    seeds.push_back({"run-length.bmp", makeBmp(BmpFixture{.width = 2, .height = 2, .compression = 1})});
    const std::string plain = makeBmp(BmpFixture{.width = 5, .height = 3});
    seeds.push_back({"headers-only.bmp", plain.substr(0, 54)});
    seeds.push_back({"cut-in-the-pixels.bmp", plain.substr(0, plain.size() - 7)});
    seeds.push_back({"cut-in-the-header.bmp", plain.substr(0, 30)});
    // Top-down files, whose rows come in the other order, at the edges that
    // bottom-up files have too.
    seeds.push_back({"topdown-unpadded-last-row.bmp",
                     makeBmp(BmpFixture{.width = 5, .height = 2, .topDown = true, .padLastRow = false})});
    seeds.push_back({"topdown-larger.bmp", makeBmp(BmpFixture{.width = 23, .height = 17, .topDown = true})});
    seeds.push_back({"topdown-no-columns.bmp", makeBmp(BmpFixture{.width = 0, .height = 7, .topDown = true})});
    const std::string topDown = makeBmp(BmpFixture{.width = 5, .height = 3, .topDown = true});
    seeds.push_back({"topdown-cut-in-the-pixels.bmp", topDown.substr(0, topDown.size() - 7)});
    // The 12-byte core header: 16-bit sizes, rows bottom-up.
    seeds.push_back({"core-24-bit.bmp", coreHeaderBmp(5, 3, 24, 0)});
    seeds.push_back({"core-24-bit-one-pixel.bmp", coreHeaderBmp(1, 1, 24, 0)});
    seeds.push_back({"core-24-bit-larger.bmp", coreHeaderBmp(19, 11, 24, 0)});
    seeds.push_back({"core-8-bit.bmp", coreHeaderBmp(4, 2, 8, 3 * 256)});
    return seeds;
}

std::string joinWords(const std::vector<std::string>& words, char separator)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : std::string(1, separator)) + words[i];
    }
    return text;
}

const std::vector<std::vector<std::string>>& optionLists()
{
    static const std::vector<std::vector<std::string>> lists = {
        {},
        {"-m0"},
        {"-m1", "-b(10,20,30)"},
        {"-m2", "-b(0,0,0)", "-d(255,255,255)"},
        {"-m3", "-b(255,255,255)"},
        {"-m3x", "-b[1;2;3]", "-d255,128,0"},
        {"-m2", "-b(0,0,0)"},
        {"-m3"},
        {"-b(1,2,3,4)", "-b(-5,0,0)"},
        {"-b(256,0,0)"},
        {"-b(0255,0,0)"},
        {"-b123123"},
        {"-b(1,"},
        {"-bred"},
        {"-m9", "-x"},
        {"-M2"},
        {"-"},
        {""},
        {"m2"},
        {"-m12", "-m2", "-m0"},
    };
    return lists;
}

const std::vector<std::string>& angleWords()
{
    static const std::vector<std::string> angles = {
        "30",
        "0",
        "90",
        "180",
        "270",
        "360",
        "-256",
        "45.5",
        "30deg",
        "abc",
        "",
        "1e308",
        "-1e308",
        "1e400",
        "1e-320",
        "-0",
        "nan",
        "inf",
        "-inf",
        "0x1p+10",
        "720.000001",
        "1e9",
        // Words that hold no number at all, or only its trimmings.
        "-m0",
        "-",
        "+",
        ".",
        "e5",
        " ",
        "\t-45",
    };
    return angles;
}

void writeSet(const fs::path& directory, const std::vector<NamedBytes>& seeds)
{
    fs::create_directories(directory);
    for (const NamedBytes& seed : seeds) {
        writeFile((directory / seed.name).string(), seed.bytes);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: make_seeds OUTPUT_DIRECTORY [BMP_SUITE_DIRECTORY]\n");
        return 1;
    }
    const fs::path output = argv[1];
    std::vector<NamedBytes> bitmaps = bitmapSeeds();
    std::vector<NamedBytes> suite;
    if (argc > 2) {
        // A suite that was asked for must be there: seeds without it would
        // quietly leave its files out of every replay.
        if (!fs::is_directory(argv[2])) {
            std::printf("BMP Suite not found at %s\n", argv[2]);
            return 1;
        }
        for (const auto& entry : fs::recursive_directory_iterator(argv[2])) {
            if (entry.is_regular_file() && entry.path().extension() == ".bmp") {
                suite.push_back(
                    {"suite-" + entry.path().parent_path().filename().string() + "-" + entry.path().filename().string(),
                     readFile(entry.path().string())});
            }
        }
        std::printf("BMP Suite: %zu files from %s\n", suite.size(), argv[2]);
    } else {
        std::printf("No BMP Suite given; seeds are the built-in files only\n");
    }

    std::vector<NamedBytes> reader = bitmaps;
    reader.insert(reader.end(), suite.begin(), suite.end());
    writeSet(output / "bmp_reader", reader);

    std::vector<NamedBytes> options;
    for (std::size_t i = 0; i < optionLists().size(); ++i) {
        options.push_back({"options-" + std::to_string(i), joinWords(optionLists()[i], '\0')});
    }
    writeSet(output / "options", options);

    // Each bitmap behind a few angle and option words, each angle and each
    // option list at least once, without multiplying them all out.
    std::vector<NamedBytes> runs;
    std::vector<NamedBytes> sources = bitmaps;
    sources.insert(sources.end(), suite.begin(), suite.end());
    const auto& angles = angleWords();
    const auto& lists = optionLists();
    std::size_t turn = 0;
    for (const NamedBytes& bitmap : sources) {
        for (int variant = 0; variant < 2; ++variant, ++turn) {
            std::vector<std::string> words{angles[turn % angles.size()]};
            const auto& list = lists[turn % lists.size()];
            words.insert(words.end(), list.begin(), list.end());
            runs.push_back(
                {"run-" + std::to_string(turn) + "-" + bitmap.name, joinWords(words, '\n') + '\0' + bitmap.bytes});
        }
    }
    // A picture that holds the background color itself, where modes 2 and 3
    // differ from mode 1, behind the words of each of those modes.
    const std::string patches =
        makeBmp(BmpFixture{.width = 9, .height = 7, .pixelAt = [](std::int32_t x, std::int32_t y) {
                               return (x / 2 + y / 2) % 2 == 0 ? veerix::Pixel{0, 0, 0, 0}
                                                               : veerix::Pixel{static_cast<std::uint8_t>(40 * x), 200,
                                                                               static_cast<std::uint8_t>(30 * y), 0};
                           }});
    const std::vector<std::string> backgroundRuns = {"33\n-m2\n-b(0,0,0)\n-d(255,255,255)", "33\n-m3\n-b(0,0,0)",
                                                     "-71.5\n-m2\n-b(0,0,0)\n-d(9,99,199)", "200\n-m3\n-b0,0,0"};
    for (std::size_t i = 0; i < backgroundRuns.size(); ++i) {
        runs.push_back({"background-patches-" + std::to_string(i), backgroundRuns[i] + '\0' + patches});
    }
    const std::string small = makeBmp(BmpFixture{.width = 4, .height = 3});
    for (std::size_t i = 0; i < angles.size(); ++i) {
        runs.push_back({"angle-" + std::to_string(i), angles[i] + "\n-m1" + '\0' + small});
    }
    writeSet(output / "whole_run", runs);
    std::printf("seeds: %zu reader, %zu options, %zu whole run in %s\n", reader.size(), options.size(), runs.size(),
                output.c_str());
    return 0;
}
