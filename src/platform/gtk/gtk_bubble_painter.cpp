// The speech bubbles painted with cairo and pango as the stage page's
// stylesheet draws them (web/stage/texts.ts, `.tip`): a white box of 14 px
// corners, padding 9 px by 13 px, its text in 600 13px/1.3 system-ui of
// #1b1530; a 1 px ring of rgba(22,96,208,.25) around it, under a shadow
// 0 6px 24px rgba(20,10,50,.28); its arrow a 12 px white square turned by
// 45 degrees on the middle of its bottom edge (top, below its character),
// with a shadow 3px 3px 4px rgba(20,10,50,.08) of its own.

#include "platform/bubble_painter.h"

#include "platform/gtk/gobject_ptr.h"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cmath>
#include <mutex>
#include <pango/pangocairo.h>
#include <string_view>

namespace kobalune::platform {

namespace {

constexpr double Radius = 14;
constexpr double PadX = 13;
constexpr double PadY = 9;
constexpr double FontPx = 13;
/// A line box of 1.3 em is 16.9 px; the engine gives it whole pixels, the fraction dropped.
constexpr double LineHeight = 16;
/// The widest a line of text may be: `.tip.say` and `.tip`'s max-width.
constexpr double SayMaxWidth = 220;
constexpr double TipMaxWidth = 240;
/// Room around the box for the shadow (24 px blur, 6 px down) and the arrow.
constexpr double Margin = 32;

using Surface = std::unique_ptr<cairo_surface_t, FreeWith<cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>;
using FontDescription = std::unique_ptr<PangoFontDescription, FreeWith<pango_font_description_free>>;
using FontMetrics = std::unique_ptr<PangoFontMetrics, FreeWith<pango_font_metrics_unref>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, FreeWith<cairo_font_options_destroy>>;

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min({ r, w / 2, h / 2 });
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

/// The arrow: a square of 12 px turned by 45 degrees about (x, y).
void diamond(cairo_t* cr, double x, double y)
{
    double d = 6 * std::sqrt(2.0);
    cairo_move_to(cr, x, y - d);
    cairo_line_to(cr, x + d, y);
    cairo_line_to(cr, x, y + d);
    cairo_line_to(cr, x - d, y);
    cairo_close_path(cr);
}

/// The three box widths whose blurs in turn come closest to a gaussian blur of this deviation.
std::array<int, 3> boxes_for_gauss(double sigma)
{
    constexpr int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    int upper = lower + 2;
    double m = std::round((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4));
    std::array<int, 3> sizes {};
    for (int i = 0; i < n; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

/// One box blur of radius r along rows (step 1) or columns (step width), from `in` to `out`.
void box_blur(const std::vector<float>& in, std::vector<float>& out, int width, int height, int r, bool rows)
{
    int lines = rows ? height : width;
    int length = rows ? width : height;
    size_t step = rows ? 1 : static_cast<size_t>(width);
    float scale = 1.0f / static_cast<float>(2 * r + 1);
    for (int line = 0; line < lines; ++line) {
        size_t start = rows ? static_cast<size_t>(line) * width : static_cast<size_t>(line);
        auto at = [&](int i) { return i < 0 || i >= length ? 0.0f : in[start + i * step]; };
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += at(i);
        for (int i = 0; i < length; ++i) {
            out[start + i * step] = sum * scale;
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

/// Blurs an A8 surface in place, as CSS blurs a shadow of this radius (a gaussian of half the radius as its deviation).
void blur_alpha(cairo_surface_t* mask, double blur_radius)
{
    cairo_surface_flush(mask);
    int width = cairo_image_surface_get_width(mask);
    int height = cairo_image_surface_get_height(mask);
    int stride = cairo_image_surface_get_stride(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    std::vector<float> a(static_cast<size_t>(width) * height);
    std::vector<float> b(a.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            a[static_cast<size_t>(y) * width + x] = data[y * stride + x];
    for (int size : boxes_for_gauss(blur_radius / 2)) {
        int r = (size - 1) / 2;
        if (r <= 0)
            continue;
        box_blur(a, b, width, height, r, true);
        box_blur(b, a, width, height, r, false);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data[y * stride + x] = static_cast<unsigned char>(std::clamp(std::lround(a[static_cast<size_t>(y) * width + x]), 0L, 255L));
    cairo_surface_mark_dirty(mask);
}

/// Paints a shape's blurred shadow: `shape` draws the path in the bubble's logical coordinates.
template<typename Shape>
void shadow(cairo_t* cr, int width, int height, double origin, double scale, double blur, double r, double g, double b, double a, Shape shape)
{
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    Context m(cairo_create(mask.get()));
    cairo_translate(m.get(), origin, origin);
    cairo_scale(m.get(), scale, scale);
    shape(m.get());
    cairo_fill(m.get());
    m.reset();
    blur_alpha(mask.get(), blur * scale);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_mask_surface(cr, mask.get(), 0, 0);
    cairo_restore(cr);
}

/// Thins the glyphs' partly covered edges as the web engine's text does (its
/// coverage raised to a power above one), leaving what is fully covered, an
/// emoji's colours included, as it is.
void lighten_edges(cairo_surface_t* surface)
{
    // Measured against the engine's own bubble here: 1.6 comes closest.
    constexpr double Gamma = 1.6;
    std::array<double, 256> scale {};
    for (int a = 1; a < 256; ++a)
        scale[a] = std::pow(a / 255.0, Gamma) * 255.0 / a;
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint32_t p = row[x];
            uint32_t a = p >> 24;
            if (a == 0 || a == 255)
                continue;
            double k = scale[a];
            auto channel = [&](int shift) { return static_cast<uint32_t>(std::lround(((p >> shift) & 0xff) * k)) << shift; };
            row[x] = channel(24) | channel(16) | channel(8) | channel(0);
        }
    }
    cairo_surface_mark_dirty(surface);
}

/// A bubble's text laid out, with the context and font it was laid out in.
struct TextLayout {
    GObjectPtr<PangoContext> context;
    FontDescription font;
    GObjectPtr<PangoLayout> layout;
};

/// The one layout of a bubble's text, for its size as for its painting: the
/// page's font at `s` device pixels a logical one, hinted as the engine draws
/// it, on one line until it is given a width, then wrapped where the page
/// wraps it: between words, never inside one.
TextLayout lay_out(PangoFontMap* fonts, std::string_view text, double s)
{
    GObjectPtr<PangoContext> context = adopt_gobject(pango_font_map_create_context(fonts));
    FontOptions options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    // Hinted fully, as the engine draws its text here.
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context.get(), options.get());
    FontDescription font(pango_font_description_from_string("system-ui, sans-serif"));
    pango_font_description_set_weight(font.get(), static_cast<PangoWeight>(600));
    pango_font_description_set_absolute_size(font.get(), FontPx * s * PANGO_SCALE);

    GObjectPtr<PangoLayout> layout = adopt_gobject(pango_layout_new(context.get()));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return { std::move(context), std::move(font), std::move(layout) };
}

BubbleImage image_of(cairo_surface_t* surface, int32_t x, int32_t y)
{
    cairo_surface_flush(surface);
    BubbleImage image;
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.x = x;
    image.y = y;
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    size_t row = static_cast<size_t>(image.width) * 4;
    image.pixels.resize(row * image.height);
    for (int line = 0; line < image.height; ++line)
        std::copy_n(data + static_cast<size_t>(line) * stride, row, image.pixels.data() + line * row);
    return image;
}

class CairoBubblePainter final : public BubblePainter {
public:
    CairoBubblePainter()
        : m_fonts(adopt_gobject(pango_cairo_font_map_new()))
    {
    }

    Result<std::vector<BubbleImage>> paint(const BubbleLook& look, std::span<const BubblePose> poses) override
    {
        std::lock_guard lock(m_mutex);
        double s = look.scale > 0 && std::isfinite(look.scale) ? look.scale : 1;
        if (!(look.width > 0) || !(look.height > 0))
            return Error { "a bubble of no size" };
        int margin = static_cast<int>(std::ceil(Margin * s));
        int width = static_cast<int>(std::ceil(look.width * s)) + 2 * margin;
        int height = static_cast<int>(std::ceil(look.height * s)) + 2 * margin;
        Surface rest(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        if (cairo_surface_status(rest.get()) != CAIRO_STATUS_SUCCESS)
            return Error { "no room to paint a bubble" };
        paint_at_rest(rest.get(), look, s, margin);

        std::vector<BubbleImage> images;
        double ox = margin + look.width * s / 2;
        double oy = margin + (look.below ? 0 : look.height * s);
        for (const BubblePose& pose : poses) {
            if (pose == BubblePose {}) {
                images.push_back(image_of(rest.get(), -margin, -margin));
                continue;
            }
            double k = pose.size;
            double dy = pose.shift * k * s;
            double x0 = std::floor(ox - k * ox);
            double y0 = std::floor(oy - k * oy + dy);
            double x1 = std::ceil(ox + k * (width - ox));
            double y1 = std::ceil(oy + k * (height - oy) + dy);
            Surface posed(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(x1 - x0)), std::max(1, static_cast<int>(y1 - y0))));
            Context cr(cairo_create(posed.get()));
            cairo_translate(cr.get(), -x0, -y0);
            cairo_translate(cr.get(), ox, oy + dy);
            cairo_scale(cr.get(), k, k);
            cairo_translate(cr.get(), -ox, -oy);
            cairo_set_source_surface(cr.get(), rest.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
            cairo_paint(cr.get());
            cr.reset();
            images.push_back(image_of(posed.get(), static_cast<int32_t>(x0) - margin, static_cast<int32_t>(y0) - margin));
        }
        return images;
    }

    Result<BubbleSize> measure(const BubbleText& text) override
    {
        std::lock_guard lock(m_mutex);
        if (!g_utf8_validate(text.text.data(), static_cast<gssize>(text.text.size()), nullptr))
            return Error { "the bubble's text is not UTF-8" };
        // An empty box has no line at all.
        if (text.text.empty())
            return BubbleSize { static_cast<int>(2 * PadX), static_cast<int>(2 * PadY) };
        // The box shrinks to its text on one line, unless that is wider than
        // its kind allows: then it is as wide as allowed and the text wraps
        // in it (a word wider still stands out of it on a line of its own).
        TextLayout text_layout = lay_out(m_fonts.get(), text.text, 1);
        PangoLayout* layout = text_layout.layout.get();
        double most = text.kind == BubbleKind::Say ? SayMaxWidth : TipMaxWidth;
        PangoRectangle extents;
        pango_layout_get_extents(layout, nullptr, &extents);
        double width = std::min(most, extents.width / static_cast<double>(PANGO_SCALE));
        pango_layout_set_width(layout, static_cast<int>(most * PANGO_SCALE));
        int lines = pango_layout_get_line_count(layout);
        return BubbleSize {
            static_cast<int>(std::lround(width + 2 * PadX)),
            static_cast<int>(lines * LineHeight + 2 * PadY),
        };
    }

private:
    void paint_at_rest(cairo_surface_t* surface, const BubbleLook& look, double s, int margin)
    {
        int width = cairo_image_surface_get_width(surface);
        int height = cairo_image_surface_get_height(surface);
        double w = look.width;
        double h = look.height;
        Context owned(cairo_create(surface));
        cairo_t* cr = owned.get();
        cairo_translate(cr, margin, margin);
        cairo_scale(cr, s, s);

        // The ring lies under the soft shadow: the first of CSS's shadows is on top.
        rounded_rect(cr, -1, -1, w + 2, h + 2, Radius + 1);
        cairo_set_source_rgba(cr, 22 / 255.0, 96 / 255.0, 208 / 255.0, .25);
        cairo_fill(cr);
        shadow(cr, width, height, margin, s, 24, 20 / 255.0, 10 / 255.0, 50 / 255.0, .28, [&](cairo_t* m) { rounded_rect(m, 0, 6, w, h, Radius); });
        rounded_rect(cr, 0, 0, w, h, Radius);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);

        paint_text(cr, look, s);

        // The arrow's shadow is offset 3 px by 3 px in its own turned square: straight down.
        double arrow_y = look.below ? 0 : h;
        shadow(cr, width, height, margin, s, 4, 20 / 255.0, 10 / 255.0, 50 / 255.0, .08, [&](cairo_t* m) { diamond(m, w / 2, arrow_y + 3 * std::sqrt(2.0)); });
        diamond(cr, w / 2, arrow_y);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    }

    /// The text in device pixels, wrapped within the box's padding, one line box of LineHeight per line.
    void paint_text(cairo_t* cr, const BubbleLook& look, double s)
    {
        cairo_save(cr);
        double x = PadX;
        double y = PadY;
        cairo_user_to_device(cr, &x, &y);
        cairo_identity_matrix(cr);

        TextLayout text_layout = lay_out(m_fonts.get(), look.text, s);
        PangoLayout* layout = text_layout.layout.get();
        // The page laid the text out in this width, in as many lines as its
        // box holds. A line it fitted must not wrap here over a hair of
        // difference in the glyphs' advances: one line is never wrapped, and
        // more are given a few pixels more room until they are as many.
        auto page_lines = std::max(1L, std::lround((look.height - 2 * PadY) / LineHeight));
        if (page_lines > 1) {
            for (double extra = 1; extra <= 8; ++extra) {
                double text_width = std::max(1.0, (look.width - 2 * PadX + extra) * s);
                pango_layout_set_width(layout, static_cast<int>(text_width * PANGO_SCALE));
                if (pango_layout_get_line_count(layout) <= page_lines)
                    break;
            }
        }

        // Each line's box is LineHeight; the font's ascent and descent (in whole
        // pixels, as the engine rounds them) sit in its middle, the space
        // above them whole pixels too, and each baseline on a whole device pixel.
        FontMetrics metrics(pango_context_get_metrics(text_layout.context.get(), text_layout.font.get(), nullptr));
        double ascent = std::round(pango_font_metrics_get_ascent(metrics.get()) / static_cast<double>(PANGO_SCALE) / s);
        double descent = std::round(pango_font_metrics_get_descent(metrics.get()) / static_cast<double>(PANGO_SCALE) / s);
        double baseline = std::floor((LineHeight - ascent - descent) / 2) + ascent;

        cairo_surface_t* target = cairo_get_target(cr);
        Surface ink(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(target), cairo_image_surface_get_height(target)));
        Context text(cairo_create(ink.get()));
        cairo_set_source_rgb(text.get(), 0x1b / 255.0, 0x15 / 255.0, 0x30 / 255.0);
        int lines = pango_layout_get_line_count(layout);
        for (int i = 0; i < lines; ++i) {
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
            cairo_move_to(text.get(), x, std::round(y + (i * LineHeight + baseline) * s));
            pango_cairo_show_layout_line(text.get(), line);
        }
        text.reset();
        lighten_edges(ink.get());
        cairo_set_source_surface(cr, ink.get(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    GObjectPtr<PangoFontMap> m_fonts;
    std::mutex m_mutex;
};

} // namespace

std::unique_ptr<BubblePainter> make_cairo_bubble_painter()
{
    return std::make_unique<CairoBubblePainter>();
}

} // namespace kobalune::platform
