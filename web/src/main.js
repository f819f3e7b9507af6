// The main page's script. Until the dashboard's sections land, the page shows
// the header and footer, and its quit button ends the program.
import { invoke } from './framework/bridge.js';

document.getElementById('quitBtn').addEventListener('click', () => {
  // The program closes ChatGPT, stops the engine and ends; nothing to show on failure.
  invoke('quit').catch(() => {});
});
