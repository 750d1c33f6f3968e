// How a renderer's picture sits in an overlay's box: the whole box, the
// aspect kept. The stage's overlays and the baking page share the rule, so
// that a baked frame is laid out as the stage lays the picture out.
export const PICTURE_LAYOUT_CSS = ".r svg, .r img, .r canvas, .r video { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: contain; pointer-events: none; -webkit-user-drag: none; user-select: none; }";
