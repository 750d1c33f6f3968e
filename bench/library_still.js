// A page script for `bench/desktop_bench.sh library` (LIBRARY_PAGE_JS) that
// holds parts of the library page still, or swaps its vector previews for
// canvases of the same size, to see what each part costs. The parts are
// named in window.__mode, joined by "+":
//   nosnow     the seasonal banner's snow taken away
//   nomark     the welcome's bouncing mark held
//   flat       no shadows, filters, gradients or rounded corners anywhere
//   clear      every timer cleared (the preview clock stops)
//   static     every vector preview (of the welcome, where it shows) a still canvas
//   ticking    ... each canvas stepping through bitmaps 15 times a second
//   onlyone    ... only the first of them stepping
//   onecanvas  ... only the first one in view stepping
//   onevector  ... the first one in view left as live vector art
// LIBRARY_PAGE_JS="window.__mode='nosnow+static'; $(cat bench/library_still.js)" \
//   LIBRARY_ROWS=home bench/desktop_bench.sh library
const mode = window.__mode;
const cover = document.querySelector('.onboarding');
const inScope = (e) => !cover || cover.contains(e);
const info = [];
const stopAnims = (sel) => { let n = 0; for (const el of document.querySelectorAll(sel)) for (const a of el.getAnimations({ subtree: true })) { a.cancel(); n++; } return n; };
const has = (w) => mode.split('+').includes(w);
if (has('nosnow')) { const s = document.querySelector('.seasonal-snow'); if (s) s.style.display = 'none'; info.push('snow ' + !!s); }
if (has('nomark')) info.push('mark ' + stopAnims('.onb-mark'));
if (has('flat')) { const st = document.createElement('style'); st.textContent = '* { box-shadow: none !important; filter: none !important; backdrop-filter: none !important; background-image: none !important; border-radius: 0 !important; text-shadow: none !important; }'; document.head.append(st); info.push('flat'); }
if (has('clear')) { const top = setTimeout(() => {}, 0); for (let i = 0; i <= top + 100; i++) { clearInterval(i); clearTimeout(i); } }
const visible = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth; };
const hosts = [...document.querySelectorAll('.anim-art')].filter(inScope);
let keepLive = has('onevector') ? hosts.find((h) => h.shadowRoot && visible(h)) : null;
const ticking = [];
let k = 0, skipped = [];
if (has('static') || has('ticking')) {
  for (const host of hosts) {
    if (host === keepLive) continue;
    if (!host.shadowRoot) { skipped.push(host.parentElement?.parentElement?.className); continue; }
    const r = host.getBoundingClientRect();
    const c = document.createElement('canvas'); c.width = Math.max(1, r.width); c.height = Math.max(1, r.height); c.style.cssText = 'width:100%;height:100%;display:block';
    const g = c.getContext('2d'); g.fillStyle = 'hsl(200,70%,60%)'; g.beginPath(); g.arc(c.width / 2, c.height / 2, Math.min(c.width, c.height) / 3, 0, 7); g.fill();
    host.shadowRoot.replaceChildren(c);
    if ((has('ticking') && !(has('onlyone') && ticking.length > 0)) || (has('onecanvas') && ticking.length === 0 && visible(host))) ticking.push({ c, g });
    k++;
  }
}
if (ticking.length) { let n = 0; setInterval(() => { n++; for (const { c, g } of ticking) { if (!visible(c)) continue; g.clearRect(0, 0, c.width, c.height); g.fillStyle = `hsl(${n * 40},70%,60%)`; g.beginPath(); g.arc(c.width / 2 + (n % 8) * 2, c.height / 2, Math.min(c.width, c.height) / 3, 0, 7); g.fill(); } }, 1000 / 15); }
info.push('swapped ' + k, 'skipped ' + JSON.stringify(skipped), 'ticking ' + ticking.length, 'live ' + !!keepLive);
await new Promise((r) => setTimeout(r, 300));
return mode + ' ' + info.join(' ');
