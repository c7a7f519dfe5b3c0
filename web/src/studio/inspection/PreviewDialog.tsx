// The details dialog of one queue row: a larger preview, the file's facts, the
// configured pipeline and the EXIF fields.
import { useEffect, useState } from "react";
import { isDesktop } from "../../platform/bridge";
import { localeTag, translate } from "../../i18n/language";
import { Dialog } from "../../components/Dialog";
import { IconButton } from "../../components/IconButton";
import { ScrollArea } from "../../components/ScrollArea";
import type { QueueEntry } from "../queue";
import { failureText, inspectionChain } from "./chains";
import { loadImageDetails, type ImageDetails } from "./details";
import { tagName } from "./tagName";

export interface PreviewDialogProps {
  row: QueueEntry;
  file?: File;
  /** The configured pipeline in words, from `pipelineDescription`. */
  description: string;
  onClose: () => void;
}

const DETAILS_EDGE = 1400;

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toUpperCase() : "";
}

/** "1.50 MB · 1 572 864 B": two decimals, then the exact count grouped in the interface language. */
export function detailedSize(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(2)} MB · ${bytes.toLocaleString(localeTag())} B`;
}

type Loaded = { details?: ImageDetails; error?: string };

export function PreviewDialog({ row, file, description, onClose }: PreviewDialogProps) {
  const [loaded, setLoaded] = useState<Loaded>({});

  useEffect(() => {
    let alive = true;
    setLoaded({});
    inspectionChain
      .run(() => (alive ? loadImageDetails(row, file, DETAILS_EDGE) : undefined))
      .then(
        (details) => {
          if (alive && details) setLoaded({ details });
        },
        (error: unknown) => {
          if (alive) setLoaded({ error: failureText(error) });
        },
      );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the row's path and file decide the image; its status changes do not
  }, [row.path, file]);

  const { details, error } = loaded;
  const desktop = isDesktop();
  let exif;
  if (error !== undefined) exif = <p className="inspect-exif-empty">{translate("Nie udało się odczytać metadanych.")}</p>;
  else if (!details) exif = <p className="inspect-exif-empty">{translate("Ładowanie…")}</p>;
  else if (details.metadata.length === 0)
    exif = (
      <p className="inspect-exif-empty">
        {desktop
          ? translate("Brak odczytanych metadanych EXIF. Inne bloki, np. XMP/ICC, nie są jeszcze analizowane.")
          : translate("Odczyt EXIF jest dostępny w aplikacji desktopowej.")}
      </p>
    );
  else
    exif = (
      <dl className="inspect-exif">
        {details.metadata.map(([name, value], index) => (
          <div key={`${index}:${name}`} className="inspect-exif-field">
            <dt>{tagName(name)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    );

  return (
    <Dialog label={row.name} className="preview-dialog" backdropClassName="preview-dialog-backdrop" onCancel={onClose} lockScroll>
      <header className="preview-dialog-header">
        <h2>{row.name}</h2>
        <IconButton label={translate("Zamknij podgląd")} className="preview-dialog-close" onClick={onClose}>
          ×
        </IconButton>
      </header>
      <ScrollArea label={translate("Informacje o zdjęciu")} className="preview-dialog-body">
        <div className="inspect-image">
          {details ? (
            <img src={details.preview} alt={row.name} />
          ) : (
            <p className={error !== undefined ? "inspect-error" : "inspect-loading"}>
              {error !== undefined ? translate(error) : translate("Ładowanie podglądu…")}
            </p>
          )}
        </div>
        <div className="inspect-facts">
          <h3>{translate("Informacje o oryginale")}</h3>
          <dl>
            <div>
              <dt>{translate("Rozmiar pliku")}</dt>
              <dd>{detailedSize(row.size)}</dd>
            </div>
            <div>
              <dt>{translate("Format")}</dt>
              <dd>{details ? details.format : extension(row.name)}</dd>
            </div>
            <div>
              <dt>{translate("Rozdzielczość")}</dt>
              <dd>
                {row.width} × {row.height} px
              </dd>
            </div>
            <div>
              <dt>{translate("Model koloru")}</dt>
              <dd>{details ? details.color : translate("Ładowanie…")}</dd>
            </div>
          </dl>
          <h3>{translate("Skonfigurowany pipeline")}</h3>
          <p className="inspect-pipeline">{description}</p>
          <p className="inspect-note">{translate("To ustawienia kolejnego eksportu. Podgląd pokazuje oryginał, dopasowany do okna.")}</p>
          <h3>{translate("Metadane EXIF")}</h3>
          {exif}
        </div>
      </ScrollArea>
    </Dialog>
  );
}
