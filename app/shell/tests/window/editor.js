// The pipeline editor: the picker over the sample photograph, then with a
// queued photo: resizing is taken out and added again through the picker
// (its live preview follows the width), cropping is turned on, and dragging
// the third card to the front changes the before-and-after result.
function cards() {
  return [...document.querySelectorAll("[data-op-stage]")].map((card) => card.dataset.opStage);
}

function pickerCaption() {
  return textOf(".picker-dialog .preview-caption");
}

/** Types into a field as the user would, then commits it with Enter. */
function typeInto(input, text) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  input.focus();
  setter.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
}

/** Drags a card by its handle onto another card, with the pointer moving in steps. */
async function dragCard(from, onto) {
  // Opening the comparison scrolls the page to it: the cards come back into view as the user would bring them.
  document.querySelector(`[data-op-stage="${onto}"]`).scrollIntoView({ block: "nearest" });
  document.querySelector(`[data-op-stage="${from}"]`).scrollIntoView({ block: "nearest" });
  await sleep(100);
  const handle = document.querySelector(`[data-op-stage="${from}"] .op-handle`);
  const target = document.querySelector(`[data-op-stage="${onto}"] .op-label`);
  const start = handle.getBoundingClientRect();
  const end = target.getBoundingClientRect();
  const at = (x, y, buttons) => ({ bubbles: true, cancelable: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons, clientX: x, clientY: y });
  const x0 = start.left + start.width / 2;
  const y0 = start.top + start.height / 2;
  const x1 = end.left + end.width / 2;
  const y1 = end.top + end.height / 2;
  handle.dispatchEvent(new PointerEvent("pointerdown", at(x0, y0, 1)));
  for (let i = 1; i <= 8; i++) {
    handle.dispatchEvent(new PointerEvent("pointermove", at(x0 + ((x1 - x0) * i) / 8, y0 + ((y1 - y0) * i) / 8, 1)));
    await sleep(30);
  }
  await waitFor(() => document.querySelector(`[data-op-stage="${onto}"].is-drop-target`), 2000, `"${onto}" marked as the drop target`);
  await snapshot("editor-drag.png");
  handle.dispatchEvent(new PointerEvent("pointerup", at(x1, y1, 0)));
}

/** The result line of the before-and-after panel once a comparison is shown. */
function resultLine() {
  const text = textOf(".compare-panel");
  const match = text && /Wynik: (\d+ × \d+) px/.exec(text);
  return match ? match[1] : null;
}

run(async () => {
  await polishPage();
  await waitFor(() => button("Dodaj operację"), 10000, "the pipeline editor");
  await log("cards " + cards().join(","));

  // Before any photo is queued the picker shows the sample photograph.
  await click("Dodaj operację");
  await waitFor(() => pickerCaption() && document.querySelector(".picker-dialog .preview-image").complete, 10000, "the picker's preview");
  const sample = document.querySelector(".picker-dialog .preview-image");
  await log(`sample ${sample.naturalWidth}x${sample.naturalHeight} ${textOf(".picker-dialog .preview-source")}`);
  await sleep(300);
  await snapshot("editor-picker-sample.png");
  // The AI marker without an image of its own: the built-in badge, at the bottom right.
  await click("Znacznik AI");
  const badge = await waitFor(() => {
    const img = document.querySelector(".picker-dialog .preview-mark img");
    return img && img.complete && img.naturalWidth > 0 ? img : null;
  }, 5000, "the AI badge");
  const mark = document.querySelector(".picker-dialog .preview-mark");
  const drawn = mark.getBoundingClientRect();
  await log(`badge ${(drawn.width / drawn.height).toFixed(2)} ${mark.getAttribute("aria-valuetext")}`);
  await snapshot("editor-ai-badge.png");
  await click("Anuluj");

  await click("Dodaj folder");
  await waitFor(() => RUN.names.every((name) => button(name)), 20000, "a row for every photo");

  // Resizing out of the pipeline, then back in through the picker.
  await click("Usuń etap Zmień rozmiar");
  await waitFor(() => cards().join(",") === "crop,convert", 5000, "resize removed");
  await click("Dodaj operację");
  await waitFor(() => textOf(".picker-dialog .picker-stage strong") === "Zmień rozmiar", 5000, "the picker on resizing");
  await waitFor(() => /^\d+ × \d+ px$/.test(pickerCaption() || ""), 10000, "the preview's output size");
  // The source is the queued photo as the engine previews it, no longer the sample.
  await waitFor(() => document.querySelector(".picker-dialog .preview-image").src.startsWith("data:image/"), 10000, "the photo's preview in the picker")
    .catch(async (error) => {
      await log("picker-image " + document.querySelector(".picker-dialog .preview-image").src.slice(0, 60) + " alert " + textOf(".picker-dialog .preview-error"));
      throw error;
    });
  const before = pickerCaption();
  const width = document.querySelector(".picker-dialog input[aria-label='Szerokość']");
  typeInto(width, "160");
  await waitFor(() => pickerCaption() !== before, 5000, "the preview following the width");
  await log(`picker-preview ${before} -> ${pickerCaption()}`);
  await sleep(300);
  await snapshot("editor-picker.png");
  await click("Dodaj do pipeline’u");
  await waitFor(() => !document.querySelector(".picker-dialog"), 5000, "the picker closed");
  await waitFor(() => cards().join(",") === "crop,convert,resize", 5000, "resize added at the end");

  // Cropping on, then the before-and-after result for this order.
  const crop = document.querySelector("[data-op-stage='crop'] [role=switch]");
  if (crop.getAttribute("aria-checked") !== "true") crop.click();
  // The comparison's switch may sit among the queue's options.
  if (!button("Przed / Po") && button("Opcje kolejki")) await click("Opcje kolejki");
  await click("Przed / Po");
  const first = await waitFor(() => resultLine(), 30000, "a comparison");
  await log("result " + first);

  await dragCard("resize", "crop");
  await waitFor(() => cards().join(",") === "resize,crop,convert", 5000, "resize dragged to the front");
  await log("cards " + cards().join(","));
  const second = await waitFor(() => {
    const line = resultLine();
    return line && line !== first ? line : null;
  }, 30000, "the comparison after the drag");
  await log("result " + second);
  await sleep(300);
  await snapshot("editor-reordered.png");
});
