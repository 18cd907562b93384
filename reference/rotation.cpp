/*
 * Rotates a picture by painting a whole canvas with the background and then overwriting the
 * covered pixels of each row, found from a span table, with samples of the source. The plan gives
 * the canvas size, the corners for the table and the source position of each pixel.
 */
#include "reference/rotation.h"

#include "reference/samplers.h"
#include "reference/span_table.h"
#include "rotate/rotation.h"

namespace veerix::reference {

SaveFailure rotateImageReference(const Turn& turn, const SamplingSettings& settings, const Image& source, Image& output,
                                 const ProgressReport& progress)
{
    RotationPlan plan;
    if (!planRotation(turn, source.width, source.height, plan)) {
        return SaveFailure::CanvasTooLarge;
    }
    Image canvas;
    canvas.width = plan.canvasWidth;
    canvas.height = plan.canvasHeight;
    SpanTable spans;
    if (!allocatePixels(canvas) || !buildSpanTable(plan.outputCorners, spans)) {
        return SaveFailure::NoMemory;
    }
    for (std::int32_t x = 0; x < canvas.width; ++x) {
        for (std::int32_t y = 0; y < canvas.height; ++y) {
            canvas.columns[x][y] = settings.background;
        }
    }
    SamplingSettings handedOn = settings;
    handedOn.mode = effectiveMode(settings.mode);
    for (std::int32_t r = 0; r < spans.rowCount; ++r) {
        // Both ends of a span are included; a row whose left exceeds its right keeps only
        // background.
        for (std::int32_t x = spans.left[r]; x <= spans.right[r]; ++x) {
            const RealPoint position = sourcePosition(plan, x, r);
            canvas.columns[x][r] = samplePixel(position.x, position.y, source, handedOn);
        }
        if (progress) {
            progress(r + 1, spans.rowCount);
        }
    }
    releaseSpanTable(spans);
    // The output is replaced only after the last sample, so it may be the same image as the
    // source.
    output = std::move(canvas);
    return SaveFailure::None;
}

}  // namespace veerix::reference
