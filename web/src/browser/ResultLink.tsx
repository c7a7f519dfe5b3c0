// The download link of a row's result made in the page.
import { Download } from "lucide-react";
import { TooltipText } from "../components/Tooltip";
import { translate } from "../i18n/language";
import { resultDownloadName } from "./results";

export function ResultLink({ row }: { row: { name: string; output?: string } }) {
  const name = resultDownloadName(row);
  if (name === undefined || row.output === undefined) return null;
  return (
    <TooltipText as="a" className="queue-download" href={row.output} download={name} tooltip={name} describe>
      <Download size={13} aria-hidden="true" />
      {translate("Pobierz wynik")}
    </TooltipText>
  );
}
