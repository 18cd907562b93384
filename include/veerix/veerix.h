/* Veerix as a library, from C: turn a 24-bit picture about its centre by any
 * angle, counter-clockwise, onto a canvas just large enough for it, byte for
 * byte as the Veerix command does on every machine.
 *
 *   veerix_options options;
 *   veerix_default_options(&options);
 *   veerix_cause cause = veerix_rotate_file(30.0, "in.bmp", "out.bmp", &options, NULL, NULL);
 *   if (cause != VEERIX_OK) fprintf(stderr, "%s\n", veerix_strerror(cause));
 *
 * The same engine as veerix/veerix.hpp, with plain types, so that any
 * language with a C foreign-function interface can use it. Nothing is
 * printed; every call returns a cause. Link with -lveerix (pkg-config veerix),
 * which needs the C++ runtime.
 *
 * Thread cancellation (pthread_cancel, on glibc). A call turns the calling
 * thread's cancellation off while the library works, and lets a cancel that
 * has come act only where nothing of the library is half done: as the call
 * begins; once the input is read and the output opened; before and after
 * each progress callback and each sink call, which run with the caller's own
 * cancellation state, so that the callbacks' own cancellation points act as
 * ever; and as the call returns. Acted on before the output is complete, it
 * leaves what a failure leaves (no temporary file, the old output as it was,
 * no descriptor open), and the thread ends as cancelled; pthread_exit from a
 * callback ends it so too. A call blocked reading a pipe or a device goes on
 * until its bytes have come or ended; one that the cancel finds past its
 * last callback finishes its output, and the thread ends as it returns. A
 * thread whose cancellation is off goes through the call as if no cancel had
 * come. Asynchronous cancellation is deferred for the length of the call. So
 * no cancellation acts inside the library's reads, writes, closes and worker
 * joins, where an unwinding thread would leak descriptors or end the
 * process. This holds on glibc, whose cancellation unwinds the thread as a
 * C++ exception (abi::__forced_unwind) that the calls let through. */
#ifndef VEERIX_VEERIX_H
#define VEERIX_VEERIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum veerix_mode {
    VEERIX_MODE_NEAREST = 0,
    VEERIX_MODE_BILINEAR = 1,
    VEERIX_MODE_BLEND = 2,
    VEERIX_MODE_EXCEPT_BACKGROUND = 3
} veerix_mode;

typedef struct veerix_colour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} veerix_colour;

typedef struct veerix_options {
    int32_t mode;             /* a veerix_mode */
    veerix_colour background; /* fills the canvas outside the picture */
    veerix_colour blend;      /* VEERIX_MODE_BLEND: what background neighbours count as */
    int32_t threads;          /* 1 to 1024, or 0 for one per processor; the bytes are the same */
} veerix_options;

/* Bilinear, black background and blend colour, one thread. */
void veerix_default_options(veerix_options* options);

/* Why a call stopped. 1..99: the arguments; 100..199: reading the input;
 * 200..299: making or writing the output. */
typedef enum veerix_cause {
    VEERIX_OK = 0,
    VEERIX_ANGLE_NOT_FINITE = 1,
    VEERIX_MODE_OUT_OF_RANGE = 2,
    VEERIX_THREADS_OUT_OF_RANGE = 3,
    VEERIX_NO_PATH = 4,
    VEERIX_NO_SINK = 5,
    VEERIX_BAD_ROWS = 6,
    VEERIX_LAYOUT_OUT_OF_RANGE = 7,
    VEERIX_INPUT_CANNOT_OPEN = 101,
    VEERIX_INPUT_IS_FOLDER = 102,
    VEERIX_INPUT_READ_ERROR = 103,
    VEERIX_INPUT_CHANGED_WHILE_READING = 104,
    VEERIX_INPUT_TOO_SHORT = 105,
    VEERIX_INPUT_NOT_24_BIT = 106,
    VEERIX_INPUT_COMPRESSED = 107,
    VEERIX_INPUT_NEGATIVE_WIDTH = 108,
    VEERIX_INPUT_IMPOSSIBLE_HEIGHT = 109,
    VEERIX_INPUT_TOO_LARGE = 110,
    VEERIX_INPUT_EMPTY_TOO_LARGE = 111,
    VEERIX_INPUT_NO_ROTATION_FITS = 112,
    VEERIX_INPUT_TRUNCATED = 113,
    VEERIX_INPUT_NO_MEMORY = 114,
    VEERIX_INPUT_UNKNOWN_HEADER_SIZE = 115,
    VEERIX_INPUT_TOO_MANY_OPEN_FILES = 116,
    VEERIX_CANVAS_TOO_LARGE = 201,
    VEERIX_OUTPUT_NO_MEMORY = 202,
    VEERIX_OUTPUT_CANNOT_CREATE = 203,
    VEERIX_OUTPUT_PERMISSION_DENIED = 204,
    VEERIX_OUTPUT_NAME_TOO_LONG = 205,
    VEERIX_OUTPUT_NO_SPACE = 206,
    VEERIX_OUTPUT_FILE_SIZE_LIMIT = 207,
    VEERIX_OUTPUT_WRITE_ERROR = 208,
    VEERIX_OUTPUT_NOT_WRITABLE = 209,
    VEERIX_OUTPUT_TOO_MANY_OPEN_FILES = 210,
    VEERIX_OUTPUT_READ_ONLY_FILE_SYSTEM = 211,
    VEERIX_OUTPUT_IS_FOLDER = 212,
    VEERIX_CAUSE_INT32 = 0x7fffffff /* not a cause: makes the type hold any int32_t */
} veerix_cause;

/* A short plain description of the cause, without a line end; a static string. */
const char* veerix_strerror(veerix_cause cause);

/* Told after each band of canvas rows: the rows done and the rows in all. */
typedef void (*veerix_progress_fn)(void* context, int32_t done, int32_t total);

/* Reads the BMP file at input, turns it by degrees counter-clockwise and
 * writes it to output, replacing a file there only once the new one is
 * complete. options and progress may be NULL. */
veerix_cause veerix_rotate_file(double degrees, const char* input, const char* output, const veerix_options* options,
                                veerix_progress_fn progress, void* context);

typedef enum veerix_layout {
    VEERIX_LAYOUT_BMP_FILE = 0,      /* the 54 header bytes, then the rows as VEERIX_LAYOUT_BMP_ROWS */
    VEERIX_LAYOUT_BMP_ROWS = 1,      /* rows padded to a multiple of 4 bytes, bottom row first */
    VEERIX_LAYOUT_RAW_ROWS = 2,      /* rows of 3 * width bytes, bottom row first */
    VEERIX_LAYOUT_INT32 = 0x7fffffff /* not a layout: makes the type hold any int32_t */
} veerix_layout;

/* Pixel rows in memory: three bytes a pixel, blue, green, red. */
typedef struct veerix_rows {
    const uint8_t* first; /* the first stored row */
    int32_t width;
    int32_t height;
    ptrdiff_t stride; /* bytes from one stored row to the next, at least 3 * width in size;
                       * negative where the stored rows run backwards in memory */
    int top_down;     /* nonzero: the first stored row is the top row */
} veerix_rows;

/* Receives the next bytes of the output (the header first for
 * VEERIX_LAYOUT_BMP_FILE): whole rows, or, for a canvas row longer than about
 * 512 KiB, that row in pieces, left to right, one after another (in the BMP
 * layouts the row's padding comes with its last piece); returns nonzero to
 * go on, 0 to stop with VEERIX_OUTPUT_WRITE_ERROR. */
typedef int (*veerix_sink_fn)(void* context, const uint8_t* bytes, size_t size);

/* Turns the rows and hands the rotated picture to sink, band by band, bottom
 * row first. options may be NULL. */
veerix_cause veerix_rotate_rows(double degrees, const veerix_rows* rows, veerix_layout layout, veerix_sink_fn sink,
                                void* context, const veerix_options* options);

#ifdef __cplusplus
}
#endif

#endif
