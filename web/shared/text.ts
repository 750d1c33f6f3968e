// Free text taken from the pages is cut by characters (Unicode code points),
// never by UTF-16 units, so a character outside the basic plane (most emoji)
// is kept whole or dropped whole, never split into half a surrogate pair.

/** The number of characters (code points) in `text`. */
export function textLength(text: string): number {
    let count = 0;
    for (const _ of text)
        count++;
    return count;
}

/** The first `limit` characters (code points) of `text`; the whole text when it is shorter. */
export function cutText(text: string, limit: number): string {
    // A text of at most `limit` UTF-16 units has at most that many characters.
    if (text.length <= limit)
        return text;
    let cut = "";
    let count = 0;
    for (const character of text) {
        if (count === limit)
            break;
        cut += character;
        count++;
    }
    return cut;
}
