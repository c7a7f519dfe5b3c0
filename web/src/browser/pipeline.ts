// The pipeline run inside the page when there is no desktop shell. Until the
// canvas implementation lands, every run is refused with the desktop-only text.

export interface BrowserPipelineResult {
  blob: Blob;
  size: number;
  format: string;
  width: number;
  height: number;
}

export const DESKTOP_ONLY = "Ta operacja wymaga aplikacji desktopowej.";

export function runBrowserPipeline(file: File, config: Record<string, unknown>): Promise<BrowserPipelineResult> {
  void file;
  void config;
  return Promise.reject(new Error(DESKTOP_ONLY));
}
