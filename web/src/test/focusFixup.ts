// jsdom leaves the focus on a control that becomes disabled; a browser moves
// it to the page body (the focus fixup rule). This does what the browser does,
// for tests of where the focus goes when a long action ends.
export function emulateFocusFixup(): () => void {
  const observer = new MutationObserver(() => {
    const active = document.activeElement as HTMLButtonElement | null;
    if (active === null || active === document.body || !active.disabled) return;
    // jsdom will not blur a control it counts as unfocusable: enabled for that moment only.
    active.disabled = false;
    active.blur();
    active.disabled = true;
  });
  observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
  return () => observer.disconnect();
}
