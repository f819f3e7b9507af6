// What a features refresh compares with the last render: the parts of the
// engine's reply that change what the page locks, lists or shows as the mode.
// Other changes (the model in use, the categories) wait for the next render.
export function featuresChangeKey(features) {
  return JSON.stringify([
    features?.managed ?? null,
    features?.policy ?? null,
    features?.entities ?? null,
    features?.detection?.mode ?? null,
  ]);
}
