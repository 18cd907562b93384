#include "reference/rotation.h"

#include "reference/samplers.h"
#include "reference/span_table.h"
#include "rotate/rotation.h"

namespace veerix::reference {

SaveFailure rotateImageReference(const Turn& turn, const SamplingSettings& settings, const Image& source, Image& output,
                                 const ProgressReport& progress)
{
    RotationPlan plan;
    if (!planRotation(turn, source.width(), source.height(), plan)) {
        return SaveFailure::CanvasTooLarge;
    }
    Image canvas;
    SpanTable spans;
    if (!canvas.allocate(plan.canvasWidth, plan.canvasHeight) || !buildSpanTable(plan.outputCorners, spans)) {
        return SaveFailure::NoMemory;
    }
    for (std::int32_t x = 0; x < canvas.width(); ++x) {
        for (std::int32_t y = 0; y < canvas.height(); ++y) {
            canvas.at(x, y) = settings.background;
        }
    }
    for (std::int32_t r = 0; r < spans.rowCount; ++r) {
        for (std::int32_t x = spans.left[r]; x <= spans.right[r]; ++x) {
            const RealPoint position = sourcePosition(plan, x, r);
            canvas.at(x, r) = samplePixel(position.x, position.y, source, settings);
        }
        if (progress) {
            progress(r + 1, spans.rowCount);
        }
    }
    releaseSpanTable(spans);
    output = std::move(canvas);
    return SaveFailure::None;
}

}  // namespace veerix::reference
