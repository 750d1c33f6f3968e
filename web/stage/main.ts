import "./stage.css";

// The stage window is a transparent, click-through layer over the desktop.
// This page draws nothing yet; it only reports that it loaded.
console.info("[stage] page loaded");
