#include "cli/reports.h"

#include "cli/console.h"

namespace veerix {

const char* loadFailureReason(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::None:
        break;
    case LoadFailure::CannotOpen:
        return "The file couldn't be opened or found or something horrible like that. \n\r";
    case LoadFailure::IsFolder:
        return "The path names a folder, not a file. \n\r";
    case LoadFailure::ReadError:
        return "The file couldn't be read: the system reported a read error. \n\r";
    case LoadFailure::ChangedWhileReading:
        return "The file changed while it was being read. \n\r";
    case LoadFailure::TooShort:
        return "The file is too short to hold the bitmap headers. \n\r";
    case LoadFailure::NotTwentyFourBit:
        return "Your input bitmap must have a color depth of 24-bits. \n\r";
    case LoadFailure::Compressed:
        return "Your input bitmap must be RGB compressed (i.e., no compression). \n\r";
    case LoadFailure::NegativeWidth:
        return "Your input bitmap has a negative width. \n\r";
    case LoadFailure::ImpossibleHeight:
        return "Your input bitmap has an impossible height. \n\r";
    case LoadFailure::TooLarge:
        return "Your input bitmap is wider or taller than 16777216 pixels. \n\r";
    case LoadFailure::EmptyTooLarge:
        return "Your input bitmap has no pixels but more than 1024 columns or rows. \n\r";
    case LoadFailure::NoRotationFits:
        return "Your input bitmap is too large for any turn of it to fit in a BMP file. \n\r";
    case LoadFailure::Truncated:
        return "The file ends before the last row of pixels. \n\r";
    case LoadFailure::NoMemory:
        return "There isn't enough memory to hold the input bitmap. \n\r";
    }
    return "The file couldn't be read. \n\r";
}

const char* saveFailureReason(SaveFailure failure)
{
    switch (failure) {
    case SaveFailure::None:
        break;
    case SaveFailure::CanvasTooLarge:
        return "The rotated picture is too large for a BMP file. \n\r";
    case SaveFailure::NoMemory:
        return "There isn't enough memory for the rotated picture. \n\r";
    case SaveFailure::CannotCreate:
        return "The file couldn't be created for some reason or another. \n\r";
    case SaveFailure::PermissionDenied:
        return "You may not write this file or its folder. \n\r";
    case SaveFailure::NameTooLong:
        return "The file's name or path is too long. \n\r";
    case SaveFailure::NoSpace:
        return "The disk is full (or the disk quota is used up). \n\r";
    case SaveFailure::FileSizeLimit:
        return "The file would pass the file-size limit of this process (ulimit -f). \n\r";
    case SaveFailure::WriteError:
        return "The file couldn't be written: the system reported a write error. \n\r";
    case SaveFailure::NotWritable:
        return "The output names a descriptor that is not open for writing. \n\r";
    }
    return "The file couldn't be written. \n\r";
}

void printUsage()
{
    consolePrint("USAGE: Veerix [Angle] [Input.bmp] [Output.bmp] [Options] \n\r");
    consolePrint(" [Angle]      : degrees counter-clockwise, i.e. 34.52 or -256 \n\r");
    consolePrint(" [Input.bmp]  :\tThe input bitmap, hopefully in 24-bit RGB format. \n\r");
    consolePrint(" [Output.bmp] : The output bitmap, which is output in 24-bit RGB format. \n\r");
    consolePrint(" [Options]    : See below, eh? \n\r");
    consolePrint("\n\r");
    consolePrint("OPTIONS: All you'll ever need to know. \n\r");
    consolePrint(" -m[0,1,2,3]  : Anti-aliasing mode \n\r");
    consolePrint("                0 = No anti-aliasing. \n\r");
    consolePrint("                1 = Anti-alias all pixels. This is the default mode. \n\r");
    consolePrint("                2 = Anti-alias all pixels, substituting the blend color for\n\r");
    consolePrint("                    the background color in pixels where the background \n\r");
    consolePrint("                    color would included in the anti-aliasing. \n\r");
    consolePrint("                3 = Anti-alias all pixels except those that would be \n\r");
    consolePrint("                    anti-aliased with the background color. \n\r");
    consolePrint(" -b(r,g,b)    : Background color. For use with all modes. If not specified for \n\r");
    consolePrint("                mode 0 or 1, black (0,0,0) will be used. \n\r");
    consolePrint(" -d(r,g,b)    : Blend color. For use with mode 2. \n\r");
}

void printLoadReport(const char* path, LoadFailure failure)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Unable to load the input bitmap \"%s\" \n\r", path);
    consolePrint("       %s \n\r", loadFailureReason(failure));
    printUsage();
}

void printSaveReport(const char* path, SaveFailure failure)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Unable to save the output bitmap \"%s\" \n\r", path);
    consolePrint("       %s \n\r", saveFailureReason(failure));
    printUsage();
}

void printAngleReport(const char* word)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Invalid angle \"%s\" \n\r", word);
    consolePrint("       The angle must be a finite number of degrees. \n\r");
    consolePrint("\n\r");
    printUsage();
}

void printThreadsReport(const char* value)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Invalid VEERIX_THREADS \"%s\" \n\r", value);
    consolePrint("       It must be a whole number from 0 to 1024 (0: one thread per processor). \n\r");
    consolePrint("\n\r");
    printUsage();
}

}  // namespace veerix
