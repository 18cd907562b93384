/* bmp_in_memory_c ANGLE IN.bmp OUT.bmp: a BMP file's bytes in memory turned
 * into the bytes of the rotated file, in a buffer of the canvas's size,
 * through the C API, with a progress line. The files are only where the
 * bytes come from and go to; the rotation itself touches no file. */
#include <veerix/veerix.h>

#include <stdio.h>
#include <stdlib.h>

static int showProgress(void* context, int32_t done, int32_t total)
{
    (void)context;
    fprintf(stderr, "\r%d of %d rows", (int)done, (int)total);
    return 1; /* 0 would cancel */
}

int main(int argc, char** argv)
{
    FILE* file;
    unsigned char* bmp;
    unsigned char* turned = NULL;
    long size;
    size_t written = 0;
    int32_t width = 0;
    int32_t height = 0;
    veerix_canvas canvas;
    veerix_options options;
    veerix_cause cause;
    double degrees;
    if (argc != 4) {
        fprintf(stderr, "usage: bmp_in_memory_c ANGLE IN.bmp OUT.bmp\n");
        return 2;
    }
    if ((file = fopen(argv[2], "rb")) == NULL) {
        fprintf(stderr, "bmp_in_memory_c: cannot read %s\n", argv[2]);
        return 1;
    }
    degrees = strtod(argv[1], NULL);
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    rewind(file);
    bmp = malloc(size > 0 ? (size_t)size : 1);
    size = bmp != NULL && size > 0 ? (long)fread(bmp, 1, (size_t)size, file) : 0;
    fclose(file);

    veerix_default_options(&options, sizeof options); /* bilinear, black background, one thread */
    options.progress = showProgress;
    /* The canvas first, for the size of the result; then the rotation into it. */
    cause = veerix_bmp_size(bmp, (size_t)size, &width, &height);
    if (cause == VEERIX_OK) {
        cause = veerix_canvas_size(degrees, width, height, &canvas);
    }
    if (cause == VEERIX_OK && (turned = malloc((size_t)canvas.bmp_file_bytes)) != NULL) {
        cause =
            veerix_rotate_bmp(degrees, bmp, (size_t)size, turned, (size_t)canvas.bmp_file_bytes, &written, &options);
    }
    fprintf(stderr, "\n");
    if (cause != VEERIX_OK || turned == NULL) {
        fprintf(stderr, "bmp_in_memory_c: %s\n", cause != VEERIX_OK ? veerix_strerror(cause) : "out of memory");
        return 1;
    }
    file = fopen(argv[3], "wb");
    if (file == NULL || fwrite(turned, 1, written, file) != written || fclose(file) != 0) {
        fprintf(stderr, "bmp_in_memory_c: cannot write %s\n", argv[3]);
        return 1;
    }
    free(turned);
    free(bmp);
    return 0;
}
