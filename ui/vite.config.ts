// Build and test configuration of the page: one main script, on-demand chunks, one style sheet.
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

// Every time-dependent test runs in a zone with daylight saving.
process.env.TZ = 'Europe/Berlin';

// Every icon of the icon package is drawn by the page's own icon component (same markup, shapes
// copied instead of built element by element).
const ownIcon = fileURLToPath(new URL('./src/lib/icons/Icon.svelte', import.meta.url));
const packageIcon = /[\\/]@lucide[\\/]svelte[\\/]dist[\\/]icons[\\/][^\\/]+$/;

export default defineConfig({
  plugins: [
    svelte(),
    {
      name: 'tallyhour-own-icon',
      enforce: 'pre',
      resolveId(source, importer) {
        return source === '../Icon.svelte' && importer && packageIcon.test(importer) ? ownIcon : null;
      },
    },
  ],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      output: {
        // The asset table and the page refer to these names; keep them short and flat.
        entryFileNames: 'assets/index-[hash:8].js',
        chunkFileNames: 'assets/index-[hash:8].js',
        assetFileNames: 'assets/index-[hash:8][extname]',
      },
    },
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts', 'lint/**/*.test.mjs'],
    environment: 'node',
    restoreMocks: true,
  },
});
