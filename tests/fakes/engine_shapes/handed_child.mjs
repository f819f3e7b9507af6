// The child of handing_parent.mjs: the fake engine on the server it is handed.
process.on('message', (message, handle) => {
  if (message !== 'server' || !handle) return;
  globalThis.fakeEngineServer = handle;
  import('../fake_engine.mjs');
});
