// The words of an execv call, made before fork. Between fork and exec the
// child may allocate nothing: another thread of the test may hold the
// allocator's lock, and the child would wait for it for ever.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "test_support.h"

namespace veerix::testing {

class ExecWords {
public:
    // The words that start the built command (its emulator first, in a cross
    // build), then these. Each word has room for `spare` more bytes, which
    // the child may fill in without allocating.
    explicit ExecWords(const std::vector<std::string>& words, std::size_t spare = 0)
    {
        std::vector<std::string> all = commandWords();
        all.insert(all.end(), words.begin(), words.end());
        storage_.reserve(all.size());
        for (const std::string& word : all) {
            storage_.emplace_back(word.begin(), word.end());
            storage_.back().resize(word.size() + spare + 1, '\0');
        }
        pointers_.reserve(storage_.size() + 1);
        for (std::vector<char>& word : storage_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }

    ExecWords(const ExecWords&) = delete;
    ExecWords& operator=(const ExecWords&) = delete;

    // What execv takes: the words, then a null pointer.
    char* const* argv() const { return pointers_.data(); }
    std::size_t count() const { return storage_.size(); }
    char* word(std::size_t k) { return storage_[k].data(); }
    // The bytes word k may take, its closing zero included.
    std::size_t capacity(std::size_t k) const { return storage_[k].size(); }

private:
    std::vector<std::vector<char>> storage_;
    std::vector<char*> pointers_;
};

}  // namespace veerix::testing
