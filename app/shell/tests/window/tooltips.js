// Tooltips while the pointer rests and its control goes away under it, with a
// real pointer (the X server's motion, which the toolkit's own tooltips answer):
// first an element with a `title`, whose text the view hands to the toolkit's
// tooltip, removed under the pointer; then the page's own tooltips on a dialog's
// close button, on a side-bar page and on the export panel's folder, whose text
// changes while the pointer rests on it, in the light and the dark appearance;
// then, at 1000 × 700, a thumbnail's tooltip when a click under the resting
// pointer opens the details dialog, and a step card's "Edytuj operację" when the
// page scrolls under it. No page (nor dialog) of the window holds a `title`.
// Whole-screen pictures show the toolkit's tooltip windows too.
function centre(element) {
  const r = element.getBoundingClientRect();
  return `${r.left + r.width / 2} ${r.top + r.height / 2}`;
}

async function screen(name) {
  const answer = String(await tell(`screen ${RUN.artifacts}/${name}.png`));
  if (!answer.startsWith("screen-saved")) throw new Error(answer);
}

const nativeTooltip = async () => String(await tell("native-tooltip"));
// Longer than the toolkit's and the page's delays.
const rest = () => sleep(1500);

async function titleRemovedUnderThePointer(appearance) {
  const probe = document.createElement("button");
  probe.textContent = "title";
  probe.title = `Zamknij (${appearance})`;
  probe.style.cssText = "position:fixed;left:640px;top:320px;z-index:1000;padding:16px";
  document.body.append(probe);
  await tell(`hover ${centre(probe)}`);
  await waitFor(async () => (await nativeTooltip()) === "set", 5000, "the toolkit's tooltip from the title");
  await rest();
  await screen(`tooltips-${appearance}-title-shown`);
  probe.remove();
  await rest();
  await log(`native-tooltip-after-removal ${appearance} ${JSON.stringify(await nativeTooltip())}`);
  await screen(`tooltips-${appearance}-title-removed`);
}

async function closeButtonOfADialog(appearance) {
  await click("Powiadomienia");
  const close = await waitFor(() => {
    const dialog = document.querySelector("[role=dialog]");
    return dialog && [...dialog.querySelectorAll("button")].find((b) => nameOf(b) === "Zamknij");
  }, 10000, "the notice centre's close button");
  await tell(`hover ${centre(close)}`);
  await waitFor(() => textOf(".page-tooltip") === "Zamknij", 5000, "the page's tooltip on the close button");
  await log(`native-tooltip-on-close ${appearance} ${JSON.stringify(await nativeTooltip())}`);
  await screen(`tooltips-${appearance}-close-shown`);
  await tell(`click ${centre(close)}`);
  await waitFor(() => !document.querySelector("[role=dialog]"), 5000, "the dialog closed");
  await rest();
  if (document.querySelector(".page-tooltip")) throw new Error("the page's tooltip outlived its dialog");
  await log(`native-tooltip-after-close ${appearance} ${JSON.stringify(await nativeTooltip())}`);
  await screen(`tooltips-${appearance}-close-gone`);
}

async function pageOfTheSideBar(appearance) {
  const history = await waitFor(() => [...document.querySelectorAll("nav .nav-item")].find((b) => squash(b.textContent) === "Historia"), 5000, "the side bar's History");
  await tell(`hover ${centre(history)}`);
  await waitFor(() => textOf(".page-tooltip") === "Historia", 5000, "the page's tooltip on History");
  await tell(`click ${centre(history)}`);
  await waitFor(() => heading("Historia"), 10000, "the History page");
  await rest();
  if (document.querySelector(".page-tooltip")) throw new Error("the page's tooltip stayed after its page was shown");
  await log(`native-tooltip-after-page ${appearance} ${JSON.stringify(await nativeTooltip())}`);
  await screen(`tooltips-${appearance}-page-shown`);
  await click("Studio");
}

// A folder chosen while the pointer rests on the folder button: the toolkit holds
// no tooltip of the folder before, and the page's tooltip names the new one.
async function chosenFolderUnderThePointer(appearance) {
  const folderButton = () => document.querySelector(".export-folder");
  folderButton().scrollIntoView({ block: "center" });
  for (const n of [1, 2]) {
    const folder = `/tmp/wybrane-${appearance}-${n}`;
    await tell(`click ${centre(folderButton())}`);
    await waitFor(() => textOf(".export-folder-path") === folder, 10000, `the export folder ${folder}`);
    await rest();
    await log(`native-tooltip-after-folder-${n} ${appearance} ${JSON.stringify(await nativeTooltip())}`);
    // Away, until the page has seen the pointer leave (a busy machine would merge the two moves), and back.
    await tell("hover 2 2");
    await waitFor(() => !folderButton().matches(":hover"), 5000, "the pointer off the folder button");
    await tell(`hover ${centre(folderButton())}`);
    await waitFor(() => {
      const tip = document.querySelector(".page-tooltip");
      return tip?.textContent === folder && getComputedStyle(tip).visibility === "visible";
    }, 5000, `the page's tooltip naming ${folder}`);
  }
  await rest();
  await screen(`tooltips-${appearance}-folder-chosen`);
  await tell("hover 2 2");
}

// Every element with a `title` would hand its text to the toolkit's tooltip window.
async function noTitles(where) {
  const titled = [...document.querySelectorAll("[title]")].map((el) => el.outerHTML.slice(0, 100));
  await log(`titles ${where} ${titled.length}`);
  if (titled.length > 0) throw new Error(`${where} holds title attributes: ${titled.join(" | ")}`);
}

// The view draws a new tooltip a few frames after the page has it.
const drawn = () => sleep(300);
// Two frames: scroll events pending before them have been delivered.
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

const shownTooltips = () => [...document.querySelectorAll(".page-tooltip")].filter((tip) => getComputedStyle(tip).visibility === "visible");

// A thumbnail's tooltip shows while the pointer rests on it; a click there opens
// the details dialog under the resting pointer, and no tooltip stays over it.
async function thumbnailOpensTheDetails() {
  const thumb = await waitFor(() => document.querySelector(".queue-row .thumb-button"), 10000, "a thumbnail");
  const name = nameOf(thumb).replace(/^Podgląd: /, "");
  thumb.scrollIntoView({ block: "center" });
  await tell(`hover ${centre(thumb)}`);
  await waitFor(() => shownTooltips().some((tip) => tip.textContent === name), 5000, `the page's tooltip ${name} on the thumbnail`);
  await log(`native-tooltip-on-thumbnail ${JSON.stringify(await nativeTooltip())}`);
  await drawn();
  await screen("tooltips-thumbnail-shown");
  await tell(`click ${centre(thumb)}`);
  const dialog = await waitFor(() => document.querySelector("[role=dialog]"), 10000, "the details dialog");
  await rest();
  if (shownTooltips().length > 0) throw new Error(`a tooltip stays over the details dialog: ${shownTooltips()[0].textContent}`);
  await log(`native-tooltip-over-details ${JSON.stringify(await nativeTooltip())}`);
  await noTitles("details-dialog");
  await screen("tooltips-thumbnail-details");
  const close = [...dialog.querySelectorAll("button")].find((b) => nameOf(b).startsWith("Zamknij"));
  close.click();
  await waitFor(() => !document.querySelector("[role=dialog]"), 5000, "the details dialog closed");
  await tell("hover 2 2");
}

// "Edytuj operację" of a step card shows its tooltip while the pointer rests on
// it; the page scrolls under the resting pointer, first a few pixels by script
// (the pointer stays on the button, so the view sends no leave), then by three
// notches of the wheel, and the tooltip leaves with the scroll each time. One of
// the control then under the pointer may come after its own rest, placed at it.
async function stepCardScrolledAway() {
  const edit = () => document.querySelector('[data-op-stage="resize"] .op-actions button[aria-label="Edytuj operację"]');
  await waitFor(edit, 5000, "the resize card's Edytuj operację");
  const scroller = scrollerOf(edit());
  edit().scrollIntoView({ block: "center" });
  const [x, y] = centre(edit()).split(" ").map(Number);
  const scrolled = async (how, scroll) => {
    // The scroll that brought the card into view is delivered in a frame to come;
    // arriving after the pointer, it would rightly cancel the tooltip to be shown.
    await frames();
    await tell(`hover ${x} ${y}`);
    await waitFor(() => shownTooltips().some((tip) => tip.textContent === "Edytuj operację"), 5000, "the page's tooltip on Edytuj operację");
    await log(`native-tooltip-on-edit ${JSON.stringify(await nativeTooltip())}`);
    await drawn();
    if (how === "script") await screen("tooltips-edit-shown");
    const before = scroller.scrollTop;
    await scroll();
    await waitFor(() => scroller.scrollTop !== before, 2000, `the page scrolled by ${how}`);
    // Sooner than any control's own delay: only the tooltip of before could be shown.
    await waitFor(() => shownTooltips().length === 0, 400, `the tooltip gone with the scroll by ${how}`);
    await rest();
    const under = document.elementFromPoint(x, y)?.closest("[data-tooltip]");
    for (const tip of shownTooltips()) {
      const box = tip.getBoundingClientRect();
      const at = under?.getBoundingClientRect();
      const placed = at && (Math.abs(box.top - at.bottom - 6) < 2 || Math.abs(box.bottom - at.top + 6) < 2);
      if (!under || tip.textContent !== under.getAttribute("data-tooltip") || !placed) throw new Error(`a tooltip stayed after the scroll by ${how}: ${tip.textContent}`);
    }
    await log(`native-tooltip-after-scroll ${how} ${JSON.stringify(await nativeTooltip())}`);
    await screen(`tooltips-edit-scrolled-${how}`);
    await tell("hover 2 2");
    await waitFor(() => shownTooltips().length === 0, 5000, "the pointer away");
  };
  await scrolled("script", () => scroller.scrollBy(0, 6));
  edit().scrollIntoView({ block: "center" });
  await scrolled("wheel", () => tell(`wheel ${x} ${y} 3`));
}

// The nearest box that scrolls the element, or the page.
function scrollerOf(element) {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && node.scrollHeight > node.clientHeight) return node;
  }
  return document.scrollingElement;
}

// Every page of the side bar, each Settings category and the editor's picker, without a `title`.
async function everyPageWithoutTitles() {
  await noTitles("studio");
  await click("Dodaj operację");
  await waitFor(() => document.querySelector("[role=dialog]"), 5000, "the picker");
  await noTitles("picker");
  await click("Anuluj");
  for (const page of ["Historia", "O aplikacji", "Ustawienia"]) {
    const item = [...document.querySelectorAll("nav .nav-item")].find((b) => squash(b.textContent) === page);
    item.click();
    await waitFor(() => heading(page), 10000, `the ${page} page`);
    await sleep(300);
    await noTitles(page);
  }
  for (const category of document.querySelectorAll(".settings-categories button")) {
    category.click();
    await sleep(300);
    await noTitles(`Ustawienia/${nameOf(category)}`);
  }
  await click("Studio");
}

run(async () => {
  await polishPage();
  for (const appearance of ["light", "dark"]) {
    document.documentElement.setAttribute("data-appearance", appearance);
    await titleRemovedUnderThePointer(appearance);
    await closeButtonOfADialog(appearance);
    await pageOfTheSideBar(appearance);
    await chosenFolderUnderThePointer(appearance);
  }
  document.documentElement.setAttribute("data-appearance", "light");
  await tell("resize 1000 700");
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(RUN.names.length)), 30000, "the queue");
  await waitFor(() => document.querySelector(".queue-row .thumb-button img"), 30000, "a thumbnail drawn");
  await thumbnailOpensTheDetails();
  await stepCardScrolledAway();
  await everyPageWithoutTitles();
});
