declare module "upng-js" {
    interface UpngImage {
        width: number;
        height: number;
        frames: { delay: number }[];
    }
    const UPNG: {
        decode(data: ArrayBuffer): UpngImage;
        toRGBA8(img: UpngImage): ArrayBuffer[];
    };
    export default UPNG;
}
