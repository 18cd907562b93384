/* embed_rotate_c ANGLE IN.bmp OUT.bmp: what `Veerix ANGLE IN.bmp OUT.bmp`
 * writes, through the C API. */
#include <veerix/veerix.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    veerix_options options;
    veerix_cause cause;
    if (argc != 4) {
        fprintf(stderr, "usage: embed_rotate_c ANGLE IN.bmp OUT.bmp\n");
        return 2;
    }
    veerix_default_options(&options, sizeof options); /* bilinear, black background, one thread */
    cause = veerix_rotate_file(strtod(argv[1], NULL), argv[2], argv[3], &options);
    if (cause != VEERIX_OK) {
        fprintf(stderr, "embed_rotate_c: %s\n", veerix_strerror(cause));
        return 1;
    }
    return 0;
}
