// Replies shaped the way the program sends them (key order included), with
// the values a test cares about laid over them.

// Tier rows as the program writes them: colours as plain decimal numbers.
export const TIERS = {
  initiate: { tier: 1, name: 'Initiate', threshold: 0, ring0: 10265519, ring1: 7041664, accent: 9741240 },
  apprentice: { tier: 2, name: 'Apprentice Velmer', threshold: 10, ring0: 16096779, ring1: 11817737, accent: 14251782 },
  grandmaster: { tier: 8, name: 'Velm Grandmaster', threshold: 6000, ring0: 16557477, ring1: 12131356, accent: 15680580 },
  legend: { tier: 9, name: 'Privacy Legend', threshold: 15000, ring0: 16569165, ring1: 16020150, accent: 16096779 },
};

// The rank records of a few counters, as the program computes them.
export const RANKS = {
  0: { rank: TIERS.initiate, index: 0, next: TIERS.apprentice, progress: 0, remaining: 10, isMax: false, total: 0 },
  9: { rank: TIERS.initiate, index: 0, next: TIERS.apprentice, progress: 0.9, remaining: 1, isMax: false, total: 9 },
  14999: {
    rank: TIERS.grandmaster,
    index: 7,
    next: TIERS.legend,
    progress: 0.9998888888888889,
    remaining: 1,
    isMax: false,
    total: 14999,
  },
  15000: { rank: TIERS.legend, index: 8, progress: 1, remaining: 0, isMax: true, total: 15000 },
};

export const CHATGPT = {
  protected: { installed: true, running: true, cdpReady: true, portBlocked: false },
  missing: { installed: false, running: false, cdpReady: false, portBlocked: false },
  installedIdle: { installed: true, running: false, cdpReady: false, portBlocked: false },
};

/** A `get_state` reply: the defaults of a first start, with `over` laid over it. */
export function stateReply(over = {}) {
  return {
    settings: {
      enabled: true,
      review: true,
      remember: true,
      revealInBubbles: false,
      launchAtLogin: true,
      toldTray: false,
      totalRedacted: 0,
      totalUnvelmed: 0,
      totalPrompts: 0,
      ...over.settings,
    },
    sidecar: over.sidecar ?? { status: 'starting' },
    chatgpt: over.chatgpt ?? CHATGPT.protected,
    rank: over.rank ?? RANKS[0],
    needsAccessibility: over.needsAccessibility ?? false,
    launchAtLoginSupported: over.launchAtLoginSupported ?? true,
  };
}

/** A `get_desktop_features` reply of an unmanaged engine with the included model. */
export function featuresReply(over = {}) {
  return {
    managed: false,
    policy: { has: {} },
    entities: { entries: [], categories: [] },
    detection: { mode: 'builtin', timeoutMs: 60000, strategy: {}, testedAt: 0 },
    inUse: { kind: 'builtin', note: '' },
    categories: [],
    engine: 'builtin',
    ...over,
  };
}

/** The replies of a page that starts normally: state, features and no activity. */
export function bootReplies({ state = stateReply(), features = featuresReply(), ...others } = {}) {
  return {
    get_state: { value: state },
    get_desktop_features: { value: features },
    get_activity: { value: { log: [] } },
    ...others,
  };
}
