import { forwardRef } from "react";

export interface JsonFileInputProps {
  /** Names the input for tests. */
  testId: string;
  onFile: (file: File) => void;
}

/** The hidden chooser of a JSON file that an import button clicks. */
export const JsonFileInput = forwardRef<HTMLInputElement, JsonFileInputProps>(function JsonFileInput({ testId, onFile }, ref) {
  return (
    <input
      ref={ref}
      type="file"
      hidden
      accept=".json,application/json"
      data-testid={testId}
      onChange={(e) => {
        const file = e.target.files?.[0];
        // Reset, so that the same file can be chosen again.
        e.target.value = "";
        if (file) onFile(file);
      }}
    />
  );
});
