import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// Pages are served from the program's own scheme under a strict CSP: relative
// paths, every script a module file, every asset a file of its own.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // A data: logo would work, but one shared file keeps both pages small.
    assetsInlineLimit: 0,
    // No preload links: WebKitGTK fetches a module preloaded from our own
    // scheme a second time and warns at every start that the preload went
    // unused. The bridge is a small local file, read at once either way.
    modulePreload: false,
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        notice: resolve(import.meta.dirname, 'notice.html'),
      },
      output: {
        // The framework's page side is one module of its own, shared by both
        // pages, whatever else a page script carries.
        codeSplitting: {
          groups: [{ name: 'bridge', test: /[\\/]src[\\/]framework[\\/]/ }],
        },
      },
    },
  },
});
