#include "platform/sprite_shape.h"

#include <algorithm>
#include <utility>

namespace kobalune::platform {

namespace {

/// Spans of one row, [first, second), left to right and apart.
using Spans = std::vector<std::pair<int32_t, int32_t>>;

/// Builds a banded shape row by row: a row with the spans of the one above
/// makes that band a row higher.
class BandBuilder {
public:
    void row(int32_t y, const Spans& spans)
    {
        if (!spans.empty() && spans == m_spans && y == m_top + m_height) {
            ++m_height;
            return;
        }
        flush();
        m_spans = spans;
        m_top = y;
        m_height = 1;
    }

    BandedShape finish()
    {
        flush();
        return std::move(m_shape);
    }

private:
    void flush()
    {
        for (auto& [from, to] : m_spans)
            m_shape.push_back({ from, m_top, to - from, m_height });
        m_spans.clear();
    }

    BandedShape m_shape;
    Spans m_spans;
    int32_t m_top { 0 };
    int32_t m_height { 0 };
};

} // namespace

BandedShape opaque_shape(std::span<const uint32_t> argb, int width, int height, bool mirrored)
{
    BandBuilder bands;
    Spans spans;
    if (width <= 0 || height <= 0 || argb.size() < static_cast<size_t>(width) * height)
        return {};
    for (int y = 0; y < height; ++y) {
        spans.clear();
        const uint32_t* row = argb.data() + static_cast<size_t>(y) * width;
        int32_t start = -1;
        for (int x = 0; x <= width; ++x) {
            bool opaque = x < width && (row[mirrored ? width - 1 - x : x] >> 24) >= 128;
            if (opaque && start < 0)
                start = x;
            else if (!opaque && start >= 0) {
                spans.emplace_back(start, x);
                start = -1;
            }
        }
        bands.row(y, spans);
    }
    return bands.finish();
}

BandedShape union_of_shapes(const std::vector<PlacedShape>& shapes, const PhysRect& bounds)
{
    // Row by row: the spans of every shape's band on the row, merged. Each
    // shape keeps where its band for the row starts.
    int32_t top = bounds.y + bounds.h;
    int32_t bottom = bounds.y;
    for (auto& placed : shapes) {
        if (placed.shape && !placed.shape->empty()) {
            top = std::min(top, placed.y + placed.shape->front().y);
            bottom = std::max(bottom, placed.y + placed.shape->back().y + placed.shape->back().h);
        }
    }
    top = std::max(top, bounds.y);
    bottom = std::min(bottom, bounds.y + bounds.h);
    std::vector<size_t> band(shapes.size(), 0);
    BandBuilder bands;
    Spans spans;
    Spans merged;
    for (int32_t y = top; y < bottom; ++y) {
        spans.clear();
        for (size_t s = 0; s < shapes.size(); ++s) {
            if (!shapes[s].shape)
                continue;
            const BandedShape& shape = *shapes[s].shape;
            int32_t local = y - shapes[s].y;
            size_t& at = band[s];
            // Past the bands that end above this row (a band's rectangles
            // share their top and height).
            while (at < shape.size() && shape[at].y + shape[at].h <= local) {
                int32_t band_top = shape[at].y;
                while (at < shape.size() && shape[at].y == band_top)
                    ++at;
            }
            if (at == shape.size() || shape[at].y > local)
                continue;
            for (size_t r = at; r < shape.size() && shape[r].y == shape[at].y; ++r) {
                int32_t from = std::max(bounds.x, shapes[s].x + shape[r].x);
                int32_t to = std::min(bounds.x + bounds.w, shapes[s].x + shape[r].x + shape[r].w);
                if (from < to)
                    spans.emplace_back(from, to);
            }
        }
        std::sort(spans.begin(), spans.end());
        merged.clear();
        for (auto& span : spans) {
            if (!merged.empty() && span.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        bands.row(y, merged);
    }
    return bands.finish();
}

} // namespace kobalune::platform
