// The page's web process killed during a job: the window loads the page again,
// and the new page takes the running job up (paused as it was, its rows with
// their states, no second job offered), answers a real click, and follows the
// job to its end in History. Its time left goes on from the job's start: the
// time it implies has passed is at least how long the job had run when the
// page took it up (the page's own clock started at its load implies less). Its
// table names the rows' format, which the job's report does not hold.
const count = RUN.names.length;
const processLabel = `Przetwórz ${photosPl(count)}`;

function progressText() {
  return textOf(".action-progress strong");
}

function finishedCount() {
  const match = /(\d+)\/\d+$/.exec(progressText() || "");
  return match ? Number(match[1]) : null;
}

function rowStatuses() {
  return [...document.querySelectorAll(".queue-row")].map((row) => row.getAttribute("data-status")).join(" ");
}

async function startAndPause() {
  await click("Dodaj folder");
  await waitFor(() => heading(photosPl(count)), 20000, `the queue heading "${photosPl(count)}"`);
  await click("Obok zdjęć / Quarvel");
  const showsOut = () => [...document.querySelectorAll("button, [role=button]")].some((b) => nameOf(b).includes(RUN.out));
  await waitFor(showsOut, 10000, `the output-folder button showing ${RUN.out}`);
  await click(processLabel);
  await click("Wstrzymaj");
  // The worker answers the pause between pieces of its work, later in an instrumented build.
  await waitFor(() => (progressText() || "").startsWith("Wstrzymano"), 10000 * RUN.slowdown, 'the progress "Wstrzymano"');
  // The job is recorded and its worker holds the pause before the page goes.
  await waitFor(async () => {
    const status = await invoke("job_status");
    return status && status.job !== null && status.paused;
  }, 10000 * RUN.slowdown, "the native side's paused job");
  // Paused long enough that the job's time before the page went is more than
  // the new page's own time up to its next finished photo.
  await sleep(4000);
  await log(`before-kill ${progressText()} | ${rowStatuses()}`);
  await snapshot("reload-before-kill.png");
}

/** Whole seconds left as the action bar shows them, or null for "—". */
function secondsLeft() {
  const match = /ETA: (\d+) s/.exec(textOf(".action-counts") || "");
  return match ? Number(match[1]) : null;
}

run(
  async (load) => {
    await polishPage();
    if (load === 1) {
      await startAndPause();
      await tell("kill-web-process");
      return KEEP_RUNNING;
    }
    if (load !== 2) throw new Error(`the page was loaded ${load} times`);
    await waitFor(() => (progressText() || "").startsWith("Wstrzymano"), 20000 * RUN.slowdown, 'the reloaded page\'s progress "Wstrzymano"');
    await waitFor(() => RUN.names.every((name) => button(name)), 10000, "a row for every photo of the job");
    const busy = button("Przetwarzanie…");
    if (!busy || isEnabled(busy)) throw new Error("the reloaded page offers to start a job");
    if (button(processLabel)) throw new Error(`the reloaded page offers "${processLabel}"`);
    const takenUp = await invoke("job_status");
    const finishedThen = finishedCount();
    await log(`reloaded ${progressText()} | ${rowStatuses()}`);
    await snapshot("reload-after-kill.png");
    // Its rows come from the job's report, which names no format: the table shows the one their inspection found.
    await click("Opcje kolejki");
    await click("Widok tabeli");
    const formats = () =>
      [...document.querySelectorAll(".queue-row")]
        .filter((row) => row.querySelector(".thumb-button[data-state=ready]"))
        .map((row) => row.querySelector(".queue-format")?.textContent);
    await waitFor(() => formats().length > 0, 20000 * RUN.slowdown, "a taken-up row's thumbnail");
    await log(`formats ${formats().join(" ")}`);
    // A real pointer click: the new page answers the user.
    await pointerClick("Wznów");
    await waitFor(() => (progressText() || "").startsWith("Przetwarzanie"), 10000, 'the progress "Przetwarzanie" again');
    const shown = await waitFor(() => {
      const finished = finishedCount();
      const left = secondsLeft();
      return finished > finishedThen && finished < count && left !== null && { finished, left };
    }, 150000, "a photo finished after the resume, with a time left");
    const implied = (shown.left * shown.finished) / (count - shown.finished);
    await log(`time-left ${shown.finished}/${count} ${shown.left} s, implied ${implied.toFixed(1)} s, run before ${takenUp.elapsedMs} ms`);
    if (!(implied * 1000 >= takenUp.elapsedMs)) {
      throw new Error(`the time left (${shown.left} s at ${shown.finished}/${count}) implies ${implied.toFixed(1)} s run, less than the ${takenUp.elapsedMs} ms the job had run when the page took it up`);
    }
    await snapshot("reload-time-left.png");
    await waitFor(() => heading("Historia"), 150000, "History once the job has ended");
    const listed = () => [...document.querySelectorAll("tbody tr")].some((row) => squash(row.textContent).includes("Zakończono"));
    await waitFor(listed, 20000, 'the job listed in History as "Zakończono"');
    await log("job-ended-in-history");
    await snapshot("reload-history.png");
  },
  { reloads: true },
);
