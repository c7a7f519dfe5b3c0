// A processing preference changed in the real window (the first run of the
// restart scenario): the priority chosen from its list and the CPU budget
// typed into its number field, both stored before the application ends.
run(async () => {
  await polishPage();
  await click("Ustawienia");
  await click(/^Przetwarzanie/);
  await click("Priorytet przetwarzania");
  const high = await waitFor(() => [...document.querySelectorAll("[role=option]")].find((o) => squash(o.textContent) === "Wysoki"), 5000, 'the option "Wysoki"');
  high.click();

  const field = await waitFor(() => document.querySelector('input[aria-label="Budżet CPU (%)"]'), 5000, 'the field "Budżet CPU (%)"');
  field.focus();
  // The field keeps what is typed as a draft and commits it on Enter.
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  setValue.call(field, "50");
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));

  await waitFor(async () => {
    const prefs = (await invoke("load_value", { key: "preferences" })) || {};
    return prefs.priority === "high" && prefs.cpuLimit === 50;
  }, 10000, "priority high and CPU budget 50 stored");
  await log("stored priority high, cpuLimit 50");
});
