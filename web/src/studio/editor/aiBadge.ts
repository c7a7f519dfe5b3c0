// The built-in AI badge as the page draws it: white letters A and I on black,
// 160 × 80, the same picture as the engine's built-in marker.
const BADGE_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="80" viewBox="0 0 160 80">' +
  '<rect width="160" height="80" fill="#000"/>' +
  // The A with its triangular hole (even-odd fill leaves the inner triangle open).
  '<path fill="#fff" fill-rule="evenodd" d="M28 60L44 20L56 20L72 60L60 60L57 51L42 51L39 60Z M45 41L54 41L50 29Z"/>' +
  '<path fill="#fff" d="M89 20L125 20L125 30L113 30L113 50L125 50L125 60L89 60L89 50L101 50L101 30L89 30Z"/>' +
  "</svg>";

export const AI_BADGE_URL = `data:image/svg+xml,${encodeURIComponent(BADGE_SVG)}`;
/** Width / height of the badge. */
export const AI_BADGE_ASPECT = 2;
