// The vendor's hosts as the page names them. They must match the native side's
// constants (app/context/vendor.hpp); a test compares the two.
export const VENDOR_WEB_HOST = "www.corvantis.invalid";
export const VENDOR_WEBSITE = "https://www.corvantis.invalid";
export const GATEWAY_ORIGIN = "https://gateway.corvantis.invalid";
export const UPDATE_GATEWAY_HOST = "gateway.corvantis.invalid";
