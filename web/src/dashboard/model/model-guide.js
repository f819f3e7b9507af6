// "Need help?": how to let each model server answer this app, with the
// Ollama commands for the system the page runs on.

const OLLAMA_COMMANDS = {
  windows: ['setx OLLAMA_ORIGINS "*"', 'set "OLLAMA_ORIGINS=*" && ollama serve'],
  mac: ['launchctl setenv OLLAMA_ORIGINS "*"', 'OLLAMA_ORIGINS="*" ollama serve'],
};

const SERVER_HINTS = [
  ['LM Studio', 'Turn on Enable CORS, or run lms server start --cors.'],
  ['llama.cpp', 'It allows this app with no extra setting. Default port 9931. If the context is too small, start it with -c 8192.'],
  ['Jan', 'Local API Server, Configuration: Trusted Hosts *, then quit Jan and open it again before Start Server.'],
  ['vLLM', `Start it with --allowed-origins '["*"]'.`],
];

/** A Mac by the browser's platform string, or its user agent when that is empty. */
export function isMacPlatform(platform, userAgent) {
  return /mac/i.test(platform || userAgent || '');
}

/** The guide's entries in order: a server name and either commands or a hint. */
export function guideEntries(mac) {
  return [
    { name: 'Ollama', commands: OLLAMA_COMMANDS[mac ? 'mac' : 'windows'] },
    ...SERVER_HINTS.map(([name, hint]) => ({ name, hint })),
  ];
}

function entryElements({ name, commands, hint }) {
  const line = document.createElement('p');
  const bold = document.createElement('b');
  bold.textContent = name;
  line.append(bold, commands ? ':' : `: ${hint}`);
  if (!commands) return [line];
  const block = document.createElement('pre');
  block.textContent = commands.join('\n');
  return [line, block];
}

/**
 * Fills the guide box. Its content never changes within a page load, so a
 * filled box is left alone: a command being selected for copying stays
 * selected while the features are drawn again.
 */
export function fillModelGuide(guide) {
  if (guide.childElementCount > 0) return;
  const mac = isMacPlatform(navigator.platform, navigator.userAgent);
  guide.replaceChildren(...guideEntries(mac).flatMap(entryElements));
}
