// The preferences record: its keys in the order of the settings sections, the
// default of each, the option lists and the bounds of the resource limits.
// The native validator carries the same table.

export const PREFERENCE_DEFAULTS = {
  schemaVersion: 1,
  appearance: "light",
  accent: "green",
  launch: "studio",
  restoreWindow: true,
  minimizeToTray: false,
  checkUpdates: true,
  completionNotifications: true,
  errorNotifications: true,
  notificationSound: false,
  units: "px",
  showWelcome: false,
  processingMode: "auto",
  parallel: 0,
  cpuThreads: 0,
  cpuLimit: 75,
  memoryMb: 0,
  priority: "normal",
  tempDirectory: "",
  cacheGb: 5,
  preserveOrientation: true,
  preserveColorProfile: true,
  stopOnError: false,
  retries: 1,
  inputDirectory: "",
  outputMode: "original",
  outputDirectory: "",
  outputSubfolder: "Quarvel",
  filenamePattern: "{name}_{operation}",
  collision: "suffix",
  preserveFolders: true,
  preserveOriginals: true,
  copyTimestamps: true,
  metadata: "basic",
  createDirectories: true,
  openOutput: false,
  removeCompleted: false,
  automationEnabled: false,
  automationOnStartup: false,
  defaultPreset: "Web optimized",
  updateChannel: "stable",
  autoDownload: false,
  installBehavior: "ask",
  logLevel: "info",
  announcements: false,
} as const;

type Widen<T> = T extends boolean ? boolean : T extends number ? number : T extends string ? string : T;
export type Preferences = { -readonly [K in keyof typeof PREFERENCE_DEFAULTS]: Widen<(typeof PREFERENCE_DEFAULTS)[K]> };
export type PreferenceKey = keyof Preferences;

export const PREFERENCE_KEYS = Object.keys(PREFERENCE_DEFAULTS) as PreferenceKey[];

export const PREFERENCE_OPTIONS: Partial<Record<PreferenceKey, readonly string[]>> = {
  appearance: ["light", "dark", "system"],
  accent: ["green", "mono"],
  launch: ["studio", "last"],
  units: ["px", "in", "cm"],
  processingMode: ["auto", "cpu"],
  priority: ["low", "normal", "high"],
  outputMode: ["original", "custom", "last"],
  collision: ["suffix", "overwrite", "skip", "ask"],
  metadata: ["all", "basic", "none"],
  updateChannel: ["stable", "beta"],
  installBehavior: ["ask", "restart"],
  logLevel: ["error", "warn", "info", "debug"],
};

export const PREFERENCE_BOUNDS: Partial<Record<PreferenceKey, readonly [min: number, max: number]>> = {
  parallel: [0, 16],
  cpuThreads: [0, 256],
  cpuLimit: [25, 100],
  memoryMb: [0, 32768],
  cacheGb: [1, 50],
  retries: [0, 3],
};

/** Longest text a text preference may hold, in UTF-16 code units. */
export const PREFERENCE_TEXT_LIMIT = 4096;

export function defaultPreferences(): Preferences {
  return { ...PREFERENCE_DEFAULTS };
}
