// The pipelines the History page exchanges with the Studio.
import { translate } from "../i18n/language";
import { applyPipeline, studioConfig, toPipeline, type StudioSettings } from "../studio/settings";

/** The Studio's current pipeline as a draft keeps it: the run's members set, the name template as typed. */
export function historyPipeline(settings: StudioSettings): Record<string, unknown> {
  const pipeline = toPipeline(studioConfig(settings));
  pipeline.presetName = settings.preset;
  pipeline.output = settings.output;
  pipeline.workers = settings.workers;
  pipeline.overwrite = settings.overwrite;
  pipeline.deleteOriginal = settings.deleteOriginal;
  return pipeline;
}

/**
 * A history job's pipeline loaded into the Studio. As with presets, replacing
 * results and deleting originals are never switched on by what was loaded:
 * both stay as the Studio has them.
 */
export function loadHistoryPipeline(settings: StudioSettings, pipeline: Record<string, unknown>): StudioSettings {
  const rest = { ...pipeline };
  delete rest.overwrite;
  delete rest.deleteOriginal;
  return applyPipeline(settings, rest, translate("Własny pipeline"));
}
