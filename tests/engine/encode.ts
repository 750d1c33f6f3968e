// Tiny picture encoders for the engine tests: animated GIFs and APNGs made
// on the spot, so the tests need no binary fixtures.

/** A GIF of 4 x 4 frames of one colour each; delays in hundredths of a second. */
export function makeGif(colours: [number, number, number][], delays: number[]): Uint8Array {
    const out: number[] = [];
    const text = (s: string) => out.push(...[...s].map((c) => c.charCodeAt(0)));
    const u16 = (n: number) => out.push(n & 0xff, (n >> 8) & 0xff);
    text("GIF89a");
    u16(4);
    u16(4);
    out.push(0xf1, 0, 0); // global table of 4 entries
    for (let i = 0; i < 4; i++)
        out.push(...(colours[i] ?? [0, 0, 0]));
    out.push(0x21, 0xff, 0x0b);
    text("NETSCAPE2.0");
    out.push(0x03, 0x01, 0, 0, 0);
    colours.forEach((_c, frame) => {
        out.push(0x21, 0xf9, 0x04, 0x04);
        u16(delays[frame] ?? 0);
        out.push(0, 0);
        out.push(0x2c);
        u16(0);
        u16(0);
        u16(4);
        u16(4);
        out.push(0);
        // Codes of 3 bits: a clear code before every two pixels keeps the
        // code size from growing, so no real compression is needed.
        const codes: number[] = [];
        for (let p = 0; p < 16; p += 2)
            codes.push(4, frame % 4, frame % 4);
        codes.push(5);
        const bytes: number[] = [];
        let acc = 0;
        let bits = 0;
        for (const code of codes) {
            acc |= code << bits;
            bits += 3;
            while (bits >= 8) {
                bytes.push(acc & 0xff);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0)
            bytes.push(acc & 0xff);
        out.push(2, bytes.length, ...bytes, 0);
    });
    out.push(0x3b);
    return new Uint8Array(out);
}

const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c >>> 0;
    }
    return t;
})();

function crc32(bytes: Uint8Array): number {
    let c = 0xffffffff;
    for (const b of bytes)
        c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

async function zlib(data: Uint8Array): Promise<Uint8Array> {
    const stream = new Blob([data as BlobPart]).stream().pipeThrough(new CompressionStream("deflate"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** An animated PNG of 4 x 4 frames of one colour each; delays in ms. */
export async function makeApng(colours: [number, number, number][], delays: number[]): Promise<Uint8Array> {
    const parts: number[] = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    const u32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
    const u16 = (n: number) => [(n >>> 8) & 0xff, n & 0xff];
    const chunk = (type: string, body: number[] | Uint8Array) => {
        const typed = new Uint8Array([...[...type].map((c) => c.charCodeAt(0)), ...body]);
        parts.push(...u32(body.length), ...typed, ...u32(crc32(typed)));
    };
    chunk("IHDR", [...u32(4), ...u32(4), 8, 6, 0, 0, 0]);
    chunk("acTL", [...u32(colours.length), ...u32(0)]);
    let seq = 0;
    for (const [i, [r, g, b]] of colours.entries()) {
        chunk("fcTL", [...u32(seq++), ...u32(4), ...u32(4), ...u32(0), ...u32(0), ...u16(delays[i] ?? 100), ...u16(1000), 0, 0]);
        const raw = new Uint8Array(4 * (1 + 4 * 4));
        for (let row = 0; row < 4; row++)
            for (let col = 0; col < 4; col++)
                raw.set([r, g, b, 255], row * 17 + 1 + col * 4);
        const data = await zlib(raw);
        if (i === 0)
            chunk("IDAT", data);
        else
            chunk("fdAT", [...u32(seq++), ...data]);
    }
    chunk("IEND", []);
    return new Uint8Array(parts);
}

export function blobUrl(bytes: Uint8Array, type: string): string {
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
}
