/* Prints the layout of every record and enumeration of veerix/veerix.h as
 * this C compiler lays them out: "record field offset size" for each field,
 * "record - 0 size" for the whole. tests/ffi_header_check.py holds cffi's
 * and ctypes' reading of the header to it. */
#include <stddef.h>
#include <stdio.h>

#include "veerix/veerix.h"

#define FIELD(record, field) \
    printf("%s %s %u %u\n", #record, #field, (unsigned)offsetof(record, field), (unsigned)sizeof(((record*)0)->field))
#define WHOLE(type) printf("%s - 0 %u\n", #type, (unsigned)sizeof(type))

int main(void)
{
    FIELD(veerix_colour, red);
    FIELD(veerix_colour, green);
    FIELD(veerix_colour, blue);
    WHOLE(veerix_colour);
    FIELD(veerix_options, size);
    FIELD(veerix_options, mode);
    FIELD(veerix_options, background);
    FIELD(veerix_options, blend);
    FIELD(veerix_options, threads);
    FIELD(veerix_options, started);
    FIELD(veerix_options, progress);
    FIELD(veerix_options, context);
    WHOLE(veerix_options);
    FIELD(veerix_canvas, width);
    FIELD(veerix_canvas, height);
    FIELD(veerix_canvas, bmp_file_bytes);
    WHOLE(veerix_canvas);
    FIELD(veerix_rows, first);
    FIELD(veerix_rows, width);
    FIELD(veerix_rows, height);
    FIELD(veerix_rows, stride);
    FIELD(veerix_rows, top_down);
    FIELD(veerix_rows, order);
    WHOLE(veerix_rows);
    FIELD(veerix_target_rows, first);
    FIELD(veerix_target_rows, width);
    FIELD(veerix_target_rows, height);
    FIELD(veerix_target_rows, stride);
    FIELD(veerix_target_rows, top_down);
    FIELD(veerix_target_rows, order);
    WHOLE(veerix_target_rows);
    WHOLE(veerix_mode);
    WHOLE(veerix_cause);
    WHOLE(veerix_order);
    WHOLE(veerix_layout);
    return 0;
}
