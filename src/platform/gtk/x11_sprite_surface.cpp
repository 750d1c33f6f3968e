// The sprite surface on X11, over a connection of its own (Xlib, XRender,
// the SHAPE extension; no GTK), used by one thread at a time.
//
// With a compositing manager, one override-redirect ARGB window covers the
// surface and passes every click through; frames live in the X server as
// XRender Pictures, uploaded when drawn and kept up to the surface's budget
// (through MIT-SHM where the server shares memory with us, else XPutImage),
// each facing drawn its own upload. A tick clears each changed rectangle with
// its own PictOpSrc composite: one request for many rectangles would make
// the server report their bounding box as damaged, and the compositor would
// repaint all of it. Then a sprite alone in its box is copied there
// (PictOpSrc), and the others that changed or meet those rectangles are
// composited over, clipped to them.
//
// Without one, an ARGB window cannot blend with what lies below it: one
// window covers the surface, cut to the shapes of the sprites' frames (alpha
// of one half or more), and shows a pixmap of its size as its background, in
// which each tick copies the frames it draws. One request a tick reshapes the
// window for every sprite at once, since the X server's cost there is mostly
// repainting what the shape uncovers, rectangle by rectangle against every
// rectangle of the window below (the root): a window per sprite, moved and
// reshaped, made it pay that twice a sprite. The shapes are rectangles worked
// out once when a frame goes up, so the server never reads a bitmap for them.

#include "platform/sprite_surface.h"

#include "platform/gtk/x11_readings.h"
#include "platform/sprite_shape.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <utility>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace kobalune::platform {

namespace {

bool is_compositing_manager_running(Display* display, int screen)
{
    std::string name = fmt::format("_NET_WM_CM_S{}", screen);
    Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

/// An XImage over pixels the caller owns, in the client's byte order.
XImage* image_over(Display* display, Visual* visual, int depth, const uint8_t* pixels, int width, int height, int stride)
{
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0, const_cast<char*>(reinterpret_cast<const char*>(pixels)), width, height, 32, stride);
    if (image)
        image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return image;
}

/// Destroys an XImage made by image_over without freeing the pixels.
void release_image(XImage* image)
{
    image->data = nullptr;
    XDestroyImage(image);
}

std::vector<XRectangle> x_rectangles(const std::vector<PhysRect>& rects)
{
    std::vector<XRectangle> out;
    for (auto& rect : rects) {
        out.push_back({ static_cast<short>(std::clamp(rect.x, -32768, 32767)), static_cast<short>(std::clamp(rect.y, -32768, 32767)),
            static_cast<unsigned short>(std::clamp(rect.w, 0, 65535)), static_cast<unsigned short>(std::clamp(rect.h, 0, 65535)) });
    }
    return out;
}

/// A colour channel divided back by its alpha, by alpha and value: the
/// colours a shaped surface shows, worked out once instead of three
/// divisions a pixel.
const std::array<uint8_t, 256 * 256>& unpremultiplied()
{
    static const auto table = [] {
        std::array<uint8_t, 256 * 256> out {};
        for (uint32_t a = 1; a < 256; ++a) {
            for (uint32_t c = 0; c < 256; ++c)
                out[a * 256 + c] = static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        }
        return out;
    }();
    return table;
}

class X11SpriteSurface final : public SpriteSurface {
public:
    X11SpriteSurface(Display* display, SpriteSurfaceMode mode, const SpriteSurfaceSpec& spec)
        : SpriteSurface(mode, spec.rect)
        , m_display(display)
        , m_screen(DefaultScreen(display))
        , m_root(RootWindow(display, m_screen))
        , m_title(spec.title)
    {
    }
    ~X11SpriteSurface() override;

    Result<void> open();

protected:
    Result<void> upload_impl(Upload upload, int width, int height, const SpriteFramePixels& pixels) override;
    void evict_impl(Upload upload) override;
    void draw_impl(const SpriteTick& tick) override;
    Result<void> set_input_region_impl(const std::vector<PhysRect>& rects) override;
    Result<void> place_below_impl(NativeWindow sibling) override;

private:
    /// A frame held in the server.
    struct Frame {
        int width { 0 };
        int height { 0 };
        // Composited: the premultiplied pixels, in the facing drawn.
        Pixmap pixmap { None };
        Picture picture { None };
        // Shaped, one facing: the colours made opaque, and the shape.
        Pixmap opaque { None };
        BandedShape shape;
    };

    Result<void> open_composited();
    Result<void> open_shaped();
    /// Sets up MIT-SHM, and keeps it only if a pixel put through it arrives.
    void open_shared_memory();
    /// Room for `bytes` of pixels to put into a pixmap: in the shared segment
    /// (after the server is done with what was put there before), else in
    /// a buffer of ours.
    uint8_t* put_buffer(size_t bytes);
    /// Puts pixels written to put_buffer into a drawable.
    void put_pixels(Drawable target, GC gc, Visual* visual, int depth, const uint8_t* pixels, int width, int height);
    Result<void> upload_argb(Frame& frame, bool mirrored, const SpriteFramePixels& pixels);
    Result<void> upload_shaped(Frame& frame, bool mirrored, const SpriteFramePixels& pixels);
    Picture opacity_mask(double opacity);
    void draw_composited(const SpriteTick& tick);
    void draw_shaped(const SpriteTick& tick);
    void free_frame(Frame& frame);

    Display* m_display;
    int m_screen;
    Window m_root;
    std::string m_title;
    std::map<Upload, Frame> m_frames;
    /// Composited: the last frame taken off, its pixmap kept for the next upload.
    Frame m_spare;
    // Uploads: a shared segment filled from the start again once full, or
    // without one, a buffer of ours.
    XShmSegmentInfo m_shm {};
    size_t m_shm_size { 0 };
    size_t m_shm_used { 0 };
    std::vector<uint8_t> m_put_buffer;
    /// Shaped: a frame's premultiplied pixels, read before they are made opaque.
    std::vector<uint32_t> m_read_buffer;

    /// Composited: the one ARGB window; shaped: the window cut to the sprites.
    Window m_window { None };
    // Composited.
    Colormap m_colormap { None };
    Visual* m_argb_visual { nullptr };
    XRenderPictFormat* m_argb_format { nullptr };
    Picture m_target { None };
    Picture m_transparent { None };
    GC m_argb_gc { nullptr };
    std::map<uint16_t, Picture> m_opacity_masks;

    // Shaped: m_window, cut to m_shape, shows m_canvas.
    GC m_opaque_gc { nullptr };
    GC m_canvas_gc { nullptr };
    GC m_window_gc { nullptr };
    int m_depth { 24 };
    Pixmap m_canvas { None };
    BandedShape m_shape;
};

X11SpriteSurface::~X11SpriteSurface()
{
    for (auto& [id, frame] : m_frames)
        free_frame(frame);
    free_frame(m_spare);
    for (auto& [alpha, picture] : m_opacity_masks)
        XRenderFreePicture(m_display, picture);
    if (m_transparent)
        XRenderFreePicture(m_display, m_transparent);
    if (m_target)
        XRenderFreePicture(m_display, m_target);
    if (m_window)
        XDestroyWindow(m_display, m_window);
    if (m_canvas)
        XFreePixmap(m_display, m_canvas);
    if (m_colormap)
        XFreeColormap(m_display, m_colormap);
    for (GC gc : { m_argb_gc, m_opaque_gc, m_canvas_gc, m_window_gc }) {
        if (gc)
            XFreeGC(m_display, gc);
    }
    if (m_shm_size) {
        XShmDetach(m_display, &m_shm);
        XSync(m_display, False);
        shmdt(m_shm.shmaddr);
    }
    XCloseDisplay(m_display);
    stop_ignoring_x11_errors_on(m_display);
}

Result<void> X11SpriteSurface::open()
{
    int event_base = 0;
    int error_base = 0;
    if (!XRenderQueryExtension(m_display, &event_base, &error_base))
        return Error { "the X server has no RENDER extension" };
    if (!XShapeQueryExtension(m_display, &event_base, &error_base))
        return Error { "the X server has no SHAPE extension" };
    XRenderColor clear { 0, 0, 0, 0 };
    m_transparent = XRenderCreateSolidFill(m_display, &clear);
    auto opened = mode() == SpriteSurfaceMode::Composited ? open_composited() : open_shaped();
    if (!opened.is_error())
        open_shared_memory();
    XFlush(m_display);
    return opened;
}

void X11SpriteSurface::open_shared_memory()
{
    if (!XShmQueryExtension(m_display))
        return;
    // Room for a few dozen frames of a character's size: the server is
    // waited for once each time it fills.
    constexpr size_t Size = 4u << 20;
    int id = shmget(IPC_PRIVATE, Size, IPC_CREAT | 0600);
    if (id < 0)
        return;
    m_shm.shmid = id;
    m_shm.shmaddr = static_cast<char*>(shmat(id, nullptr, 0));
    m_shm.readOnly = True;
    bool attached = m_shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_display, &m_shm);
    XSync(m_display, False);
    // Marked for removal now: it goes once both sides have let go.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        if (m_shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(m_shm.shmaddr);
        m_shm = {};
        return;
    }
    m_shm_size = Size;
    // A server on another machine accepts the segment and sees none of it:
    // one pixel put through it must come back.
    Pixmap probe = XCreatePixmap(m_display, m_root, 1, 1, 24);
    GC gc = XCreateGC(m_display, probe, 0, nullptr);
    uint32_t pixel = 0x00a5c3e1;
    std::memcpy(put_buffer(4), &pixel, 4);
    put_pixels(probe, gc, DefaultVisual(m_display, m_screen), 24, reinterpret_cast<const uint8_t*>(m_shm.shmaddr), 1, 1);
    XImage* back = XGetImage(m_display, probe, 0, 0, 1, 1, AllPlanes, ZPixmap);
    bool arrived = back && (XGetPixel(back, 0, 0) & 0xffffff) == pixel;
    if (back)
        XDestroyImage(back);
    XFreeGC(m_display, gc);
    XFreePixmap(m_display, probe);
    if (!arrived) {
        XShmDetach(m_display, &m_shm);
        XSync(m_display, False);
        shmdt(m_shm.shmaddr);
        m_shm = {};
        m_shm_size = 0;
    }
    m_shm_used = 0;
}

uint8_t* X11SpriteSurface::put_buffer(size_t bytes)
{
    if (m_shm_size < bytes) {
        m_put_buffer.resize(bytes);
        return m_put_buffer.data();
    }
    if (m_shm_used + bytes > m_shm_size) {
        // The server may still read what was put before.
        XSync(m_display, False);
        m_shm_used = 0;
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(m_shm.shmaddr) + m_shm_used;
    m_shm_used += (bytes + 63) & ~size_t(63);
    return at;
}

void X11SpriteSurface::put_pixels(Drawable target, GC gc, Visual* visual, int depth, const uint8_t* pixels, int width, int height)
{
    bool shared = m_shm_size && pixels >= reinterpret_cast<const uint8_t*>(m_shm.shmaddr) && pixels < reinterpret_cast<const uint8_t*>(m_shm.shmaddr) + m_shm_size;
    if (shared) {
        XImage* image = XShmCreateImage(m_display, visual, depth, ZPixmap, const_cast<char*>(reinterpret_cast<const char*>(pixels)), &m_shm, width, height);
        if (image) {
            XShmPutImage(m_display, target, gc, image, 0, 0, 0, 0, width, height, False);
            image->data = nullptr;
            XDestroyImage(image);
            return;
        }
    }
    XImage* image = image_over(m_display, visual, depth, pixels, width, height, width * 4);
    if (!image)
        return;
    XPutImage(m_display, target, gc, image, 0, 0, 0, 0, width, height);
    release_image(image);
}

Result<void> X11SpriteSurface::open_composited()
{
    XVisualInfo info {};
    if (!XMatchVisualInfo(m_display, m_screen, 32, TrueColor, &info))
        return Error { "the screen has no visual with an alpha channel" };
    m_argb_visual = info.visual;
    m_argb_format = XRenderFindVisualFormat(m_display, m_argb_visual);
    if (!m_argb_format)
        return Error { "the alpha visual has no picture format" };
    m_colormap = XCreateColormap(m_display, m_root, m_argb_visual, AllocNone);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixel = 0; // transparent when first mapped
    attributes.border_pixel = 0;
    attributes.colormap = m_colormap;
    const PhysRect& r = rect();
    m_window = XCreateWindow(m_display, m_root, r.x, r.y, static_cast<unsigned>(std::max(1, r.w)), static_cast<unsigned>(std::max(1, r.h)), 0, 32, InputOutput,
        m_argb_visual, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
    XStoreName(m_display, m_window, m_title.c_str());
    // Every click passes through until the caller says where it takes them.
    XShapeCombineRectangles(m_display, m_window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    m_target = XRenderCreatePicture(m_display, m_window, m_argb_format, 0, nullptr);
    XMapRaised(m_display, m_window);
    return {};
}

Result<void> X11SpriteSurface::open_shaped()
{
    m_depth = DefaultDepth(m_display, m_screen);
    // The frames are handed over four bytes a pixel; the screen's pixmaps
    // must hold them so.
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(m_display, &count);
    bool fits = false;
    for (int i = 0; formats && i < count; ++i)
        fits = fits || (formats[i].depth == m_depth && formats[i].bits_per_pixel == 32);
    if (formats)
        XFree(formats);
    if (m_depth != 24 || !fits)
        return Error { fmt::format("shaped sprites need a 24-bit screen with 32-bit pixels (this one is {}-bit)", m_depth) };
    const PhysRect& r = rect();
    auto w = static_cast<unsigned>(std::max(1, r.w));
    auto h = static_cast<unsigned>(std::max(1, r.h));
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.border_pixel = 0;
    m_window = XCreateWindow(m_display, m_root, r.x, r.y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBorderPixel, &attributes);
    XStoreName(m_display, m_window, m_title.c_str());
    // Nothing shows, and every click passes through, until a tick draws.
    XShapeCombineRectangles(m_display, m_window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    XShapeCombineRectangles(m_display, m_window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    // The window's background: what the server paints where something
    // over the window goes away.
    m_canvas = XCreatePixmap(m_display, m_root, w, h, m_depth);
    XGCValues values {};
    values.graphics_exposures = False;
    m_canvas_gc = XCreateGC(m_display, m_canvas, GCGraphicsExposures, &values);
    m_window_gc = XCreateGC(m_display, m_window, GCGraphicsExposures, &values);
    XSetWindowBackgroundPixmap(m_display, m_window, m_canvas);
    set_held_bytes(static_cast<size_t>(w) * h * 4);
    XMapRaised(m_display, m_window);
    return {};
}

Result<void> X11SpriteSurface::upload_impl(Upload upload, int width, int height, const SpriteFramePixels& pixels)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    auto uploaded = mode() == SpriteSurfaceMode::Composited ? upload_argb(frame, upload.mirrored, pixels) : upload_shaped(frame, upload.mirrored, pixels);
    if (uploaded.is_error()) {
        free_frame(frame);
        return uploaded;
    }
    m_frames[upload] = frame;
    return {};
}

Result<void> X11SpriteSurface::upload_argb(Frame& frame, bool mirrored, const SpriteFramePixels& pixels)
{
    size_t bytes = static_cast<size_t>(frame.width) * frame.height * 4;
    uint8_t* buffer = put_buffer(bytes);
    TRY_VOID(pixels.read(std::span(buffer, bytes)));
    if (mirrored) {
        // Each row read from its end: the server composites a frame read
        // through a mirroring transform up to twice as slowly as a plain one.
        auto* words = reinterpret_cast<uint32_t*>(buffer);
        for (int y = 0; y < frame.height; ++y)
            std::reverse(words + static_cast<size_t>(y) * frame.width, words + static_cast<size_t>(y + 1) * frame.width);
    }
    if (m_spare.pixmap && m_spare.width == frame.width && m_spare.height == frame.height) {
        // The pixmap a frame of this size just left: its pixels are replaced whole.
        frame = std::exchange(m_spare, Frame {});
    } else {
        frame.pixmap = XCreatePixmap(m_display, m_root, frame.width, frame.height, 32);
        frame.picture = XRenderCreatePicture(m_display, frame.pixmap, m_argb_format, 0, nullptr);
    }
    if (!m_argb_gc)
        m_argb_gc = XCreateGC(m_display, frame.pixmap, 0, nullptr);
    put_pixels(frame.pixmap, m_argb_gc, m_argb_visual, 32, buffer, frame.width, frame.height);
    return {};
}

Result<void> X11SpriteSurface::upload_shaped(Frame& frame, bool mirrored, const SpriteFramePixels& pixels)
{
    // The colours without their alpha (premultiplied values divided back),
    // and the shape: the pixels at least half covered. A mirrored facing
    // reads each row from its end.
    int w = frame.width;
    int h = frame.height;
    m_read_buffer.resize(static_cast<size_t>(w) * h);
    TRY_VOID(pixels.read(std::span(reinterpret_cast<uint8_t*>(m_read_buffer.data()), m_read_buffer.size() * 4)));
    const auto& divided = unpremultiplied();
    auto* opaque = reinterpret_cast<uint32_t*>(put_buffer(static_cast<size_t>(w) * h * 4));
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = m_read_buffer.data() + static_cast<size_t>(y) * w;
        uint32_t* out = opaque + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            uint32_t argb = row[mirrored ? w - 1 - x : x];
            uint32_t a = argb >> 24;
            if (a == 255) {
                out[x] = argb & 0xffffff;
            } else if (a == 0) {
                out[x] = 0;
            } else {
                const uint8_t* by_alpha = divided.data() + a * 256;
                out[x] = uint32_t(by_alpha[(argb >> 16) & 0xff]) << 16 | uint32_t(by_alpha[(argb >> 8) & 0xff]) << 8 | by_alpha[argb & 0xff];
            }
        }
    }
    frame.shape = opaque_shape(m_read_buffer, w, h, mirrored);
    frame.opaque = XCreatePixmap(m_display, m_root, w, h, m_depth);
    if (!m_opaque_gc)
        m_opaque_gc = XCreateGC(m_display, frame.opaque, 0, nullptr);
    put_pixels(frame.opaque, m_opaque_gc, DefaultVisual(m_display, m_screen), m_depth, reinterpret_cast<const uint8_t*>(opaque), w, h);
    return {};
}

void X11SpriteSurface::free_frame(Frame& frame)
{
    if (frame.picture)
        XRenderFreePicture(m_display, frame.picture);
    for (Pixmap pixmap : { frame.pixmap, frame.opaque }) {
        if (pixmap)
            XFreePixmap(m_display, pixmap);
    }
    frame = Frame {};
}

void X11SpriteSurface::evict_impl(Upload upload)
{
    auto it = m_frames.find(upload);
    if (it == m_frames.end())
        return;
    if (mode() == SpriteSurfaceMode::Composited) {
        // Kept for the next upload, which is most often of the same size
        // (a walking character's next frame): its pixmap and pictures are
        // not made again. Composited frames are only read while a tick
        // draws, so it can be filled anew.
        free_frame(m_spare);
        m_spare = it->second;
    } else {
        // What the window shows was copied from it.
        free_frame(it->second);
    }
    m_frames.erase(it);
}

Picture X11SpriteSurface::opacity_mask(double opacity)
{
    auto alpha = static_cast<uint16_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 0xffff));
    auto& mask = m_opacity_masks[alpha];
    if (!mask) {
        XRenderColor color { 0, 0, 0, alpha };
        mask = XRenderCreateSolidFill(m_display, &color);
    }
    return mask;
}

void X11SpriteSurface::draw_impl(const SpriteTick& tick)
{
    if (mode() == SpriteSurfaceMode::Composited)
        draw_composited(tick);
    else
        draw_shaped(tick);
    XFlush(m_display);
}

void X11SpriteSurface::draw_composited(const SpriteTick& tick)
{
    for (auto& rect : x_rectangles(tick.clears))
        XRenderComposite(m_display, PictOpSrc, m_transparent, None, m_target, 0, 0, 0, 0, rect.x, rect.y, rect.width, rect.height);
    // A sprite alone in its box replaces the pixels there (nothing was
    // cleared under it): a copy, several times cheaper for the server than
    // blending it over cleared pixels. The others are blended, bottom
    // first, clipped to the cleared rectangles. The server reports as
    // damaged the box a composite names, cut only to the bounds of the
    // clip: a sprite drawn again because a cleared rectangle meets its edge
    // names just that part, or the compositing manager would repaint all of it.
    bool clipped = false;
    for (size_t i = 0; i < tick.draws.size(); ++i) {
        const PlacedSprite& placed = tick.draws[i];
        const SpriteDrawPart& part = tick.parts[i];
        auto it = m_frames.find({ placed.sprite.frame, placed.sprite.mirrored });
        if (it == m_frames.end())
            continue;
        if (!part.alone && !clipped) {
            auto clip = x_rectangles(tick.clears);
            XRenderSetPictureClipRectangles(m_display, m_target, 0, 0, clip.data(), static_cast<int>(clip.size()));
            clipped = true;
        } else if (part.alone && clipped) {
            XRenderPictureAttributes attributes {};
            attributes.clip_mask = None;
            XRenderChangePicture(m_display, m_target, CPClipMask, &attributes);
            clipped = false;
        }
        Picture mask = placed.sprite.opacity < 1 ? opacity_mask(placed.sprite.opacity) : None;
        const PhysRect& box = part.box;
        XRenderComposite(m_display, part.alone ? PictOpSrc : PictOpOver, it->second.picture, mask, m_target, box.x - placed.rect.x, box.y - placed.rect.y, 0, 0, box.x,
            box.y, static_cast<unsigned>(box.w), static_cast<unsigned>(box.h));
    }
    if (clipped) {
        XRenderPictureAttributes attributes {};
        attributes.clip_mask = None;
        XRenderChangePicture(m_display, m_target, CPClipMask, &attributes);
    }
}

void X11SpriteSurface::draw_shaped(const SpriteTick& tick)
{
    // Opacity cannot be shown without blending: a sprite is drawn whole.
    struct Shown {
        const PlacedSprite* placed;
        const Frame* frame;
    };
    std::vector<Shown> shown;
    for (auto& placed : tick.all) {
        auto it = m_frames.find({ placed.sprite.frame, placed.sprite.mirrored });
        if (it != m_frames.end())
            shown.push_back({ &placed, &it->second });
    }
    const PhysRect bounds { 0, 0, rect().w, rect().h };
    auto meets = [](const PhysRect& a, const PhysRect& b) { return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h; };
    // Into the canvas, bottom first: each sprite the tick draws, and each
    // one over a sprite drawn, which it would otherwise lose there. A
    // sprite's box is copied whole unless it lies over another sprite's.
    std::vector<PhysRect> drawn;
    bool clipped = false;
    for (size_t i = 0; i < shown.size(); ++i) {
        const PhysRect& box = shown[i].placed->rect;
        uint64_t key = shown[i].placed->sprite.key;
        bool listed = std::any_of(tick.draws.begin(), tick.draws.end(), [&](auto& placed) { return placed.sprite.key == key; });
        if (!listed && !std::any_of(drawn.begin(), drawn.end(), [&](auto& other) { return meets(box, other); }))
            continue;
        if (!meets(box, bounds))
            continue;
        bool over_another = std::any_of(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(i), [&](auto& below) { return meets(box, below.placed->rect); });
        if (over_another) {
            auto clip = x_rectangles(shown[i].frame->shape);
            XSetClipRectangles(m_display, m_canvas_gc, box.x, box.y, clip.data(), static_cast<int>(clip.size()), YXBanded);
            clipped = true;
        } else if (clipped) {
            XSetClipMask(m_display, m_canvas_gc, None);
            clipped = false;
        }
        XCopyArea(m_display, shown[i].frame->opaque, m_canvas, m_canvas_gc, 0, 0, static_cast<unsigned>(box.w), static_cast<unsigned>(box.h), box.x, box.y);
        drawn.push_back(box);
    }
    if (clipped)
        XSetClipMask(m_display, m_canvas_gc, None);

    std::vector<PlacedShape> shapes;
    for (auto& sprite : shown)
        shapes.push_back({ &sprite.frame->shape, sprite.placed->rect.x, sprite.placed->rect.y });
    BandedShape shape = union_of_shapes(shapes, bounds);
    bool reshaped = shape != m_shape;
    if (reshaped) {
        // Without a background, what the new shape uncovers of the window is
        // left to the copies below: the server would paint it rectangle by
        // rectangle against every rectangle of the shape.
        XSetWindowBackgroundPixmap(m_display, m_window, None);
        auto rects = x_rectangles(shape);
        XShapeCombineRectangles(m_display, m_window, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet, YXBanded);
        m_shape = std::move(shape);
    }
    for (auto& box : drawn)
        XCopyArea(m_display, m_canvas, m_window, m_window_gc, box.x, box.y, static_cast<unsigned>(box.w), static_cast<unsigned>(box.h), box.x, box.y);
    if (reshaped)
        XSetWindowBackgroundPixmap(m_display, m_window, m_canvas);
}

Result<void> X11SpriteSurface::set_input_region_impl(const std::vector<PhysRect>& rects)
{
    // Shaped, clicks are taken only where the window's shape shows too.
    auto x_rects = x_rectangles(rects);
    XShapeCombineRectangles(m_display, m_window, ShapeInput, 0, 0, x_rects.data(), static_cast<int>(x_rects.size()), ShapeSet, Unsorted);
    XFlush(m_display);
    return {};
}

Result<void> X11SpriteSurface::place_below_impl(NativeWindow sibling)
{
    if (sibling == 0)
        return Error { "no window to stack below" };
    XWindowChanges changes {};
    changes.sibling = static_cast<Window>(sibling);
    changes.stack_mode = Below;
    XConfigureWindow(m_display, m_window, CWSibling | CWStackMode, &changes);
    XFlush(m_display);
    return {};
}

} // namespace

Result<std::unique_ptr<SpriteSurface>> make_x11_sprite_surface(const std::string& display_name, const SpriteSurfaceSpec& spec)
{
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display)
        return Error { "cannot open the X display" };
    // In the program, a window that goes away under a request must not end
    // it; where no handler is installed (a bench) Xlib's own stays.
    (void)ignore_x11_errors_on(display);
    auto mode = is_compositing_manager_running(display, DefaultScreen(display)) ? SpriteSurfaceMode::Composited : SpriteSurfaceMode::Shaped;
    auto surface = std::make_unique<X11SpriteSurface>(display, mode, spec); // closes the display when it goes
    TRY_VOID(surface->open());
    return std::unique_ptr<SpriteSurface>(std::move(surface));
}

} // namespace kobalune::platform
