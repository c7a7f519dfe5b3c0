import { useEffect, useState } from "react";
import { CircleCheck, Cpu, MemoryStick } from "lucide-react";
import { translate } from "../i18n/language";
import { invoke, isDesktop } from "../platform/bridge";
import { PreferenceFields, type PreferenceField } from "../preferences/PreferenceFields";
import { isPlainObject } from "../util";
import { memoryText, resourceStatus, threadsText, type ResourcesRecord } from "./resources";

const FIELDS: readonly PreferenceField[] = [
  {
    key: "processingMode",
    label: "Tryb przetwarzania",
    description: "Automatycznie: GPU dla obsługiwanych transformacji, CPU w pozostałych przypadkach.",
    options: [
      ["auto", "Automatycznie"],
      ["cpu", "CPU"],
    ],
  },
  {
    key: "parallel",
    label: "Równoczesne obrazy",
    options: [
      ["0", "Automatycznie"],
      ["1", "1"],
      ["2", "2"],
      ["4", "4"],
      ["8", "8"],
      ["16", "16"],
    ],
  },
  {
    key: "cpuThreads",
    label: "Limit wątków CPU",
    description: "0 = automatycznie. Liczba pracowników nie przekroczy tego limitu.",
    type: "number",
    min: 0,
    max: 256,
  },
  {
    key: "cpuLimit",
    label: "Budżet CPU (%)",
    description: "Kooperacyjne ograniczanie czasu pracy. Nie jest twardym limitem systemowym.",
    type: "number",
    min: 25,
    max: 100,
  },
  {
    key: "memoryMb",
    label: "Budżet pamięci (MB)",
    description: "0 = automatycznie. Limit alokacji dekodera jest dzielony między równoczesne obrazy.",
    type: "number",
    min: 0,
    max: 32768,
  },
  {
    key: "priority",
    label: "Priorytet przetwarzania",
    options: [
      ["low", "Niski"],
      ["normal", "Normalny"],
      ["high", "Wysoki"],
    ],
  },
  { key: "tempDirectory", label: "Folder plików tymczasowych", type: "folder" },
  { key: "cacheGb", label: "Limit pamięci podręcznej (GB)", type: "number", min: 1, max: 50 },
  { key: "preserveOrientation", label: "Uwzględniaj orientację EXIF" },
  { key: "preserveColorProfile", label: "Zachowuj profil kolorów" },
  { key: "stopOnError", label: "Zatrzymaj po błędzie" },
  {
    key: "retries",
    label: "Ponowienia nieudanych operacji",
    description: "Dla bezpieczeństwa automatyczne ponowienia dotyczą pojedynczego eksportu bez usuwania oryginałów.",
    type: "number",
    min: 0,
    max: 3,
  },
];

export function ProcessingSettings() {
  const [resources, setResources] = useState<ResourcesRecord | null>(null);

  useEffect(() => {
    if (!isDesktop()) return;
    let shown = true;
    invoke<unknown>("processing_resources").then(
      (record) => {
        if (shown && isPlainObject(record)) setResources(record);
      },
      // The section shows dashes without the record.
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);

  const status = resourceStatus(resources);
  return (
    <div className="processing-settings">
      <div className="resource-status">
        <CircleCheck size={18} aria-hidden="true" />
        <strong>{translate(status.headline)}</strong>
        <span>{status.system ?? translate(status.fallback ?? "")}</span>
      </div>
      <div className="resource-metrics">
        <div>
          <Cpu size={18} aria-hidden="true" />
          <strong>{threadsText(resources)}</strong>
          <small>{translate("Wątki CPU")}</small>
        </div>
        <div>
          <MemoryStick size={18} aria-hidden="true" />
          <strong>{memoryText(resources)}</strong>
          <small>{translate("Pamięć urządzenia")}</small>
        </div>
      </div>
      <PreferenceFields fields={FIELDS} />
    </div>
  );
}
