// The onboarding modal's one rule, free of the page.

/**
 * What the modal should do for one ChatGPT status: "show-missing",
 * "show-ready", "close" or "none". Pure, so every combination can be checked.
 */
export function decideGateAction(installed, sawMissing, celebrated, dismissed, showingMissing) {
  if (installed) {
    if (sawMissing && !celebrated) return 'show-ready';
    return showingMissing ? 'close' : 'none';
  }
  return dismissed ? 'none' : 'show-missing';
}
