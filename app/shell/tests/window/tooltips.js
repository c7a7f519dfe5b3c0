// Tooltips while the pointer rests and its control goes away under it, with a
// real pointer (the X server's motion, which the toolkit's own tooltips answer):
// first an element with a `title`, whose text the view hands to the toolkit's
// tooltip, removed under the pointer; then the page's own tooltips on a dialog's
// close button, on a side-bar page and on the export panel's folder, whose text
// changes while the pointer rests on it, in the light and the dark appearance.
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

run(async () => {
  await polishPage();
  for (const appearance of ["light", "dark"]) {
    document.documentElement.setAttribute("data-appearance", appearance);
    await titleRemovedUnderThePointer(appearance);
    await closeButtonOfADialog(appearance);
    await pageOfTheSideBar(appearance);
    await chosenFolderUnderThePointer(appearance);
  }
});
