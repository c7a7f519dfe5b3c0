// Sizes the engine accepts, for every field and validator of the page that
// bounds them; the native agreement test holds them to the program's own.

/** The longest side of a resize box, in pixels (the engine's source limit too). */
export const MAX_SIDE_PIXELS = 30000;

/** The largest target size of an output, in bytes (1 GiB). */
export const MAX_TARGET_BYTES = 1_073_741_824;
