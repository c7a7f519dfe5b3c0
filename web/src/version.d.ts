// Replaced by the build (vite.config.ts) with the project's version.
declare const __QUARVEL_VERSION__: string;
