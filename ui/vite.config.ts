import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const fontFiles = (family: string) =>
  fileURLToPath(new URL(`./node_modules/@fontsource/${family}/files`, import.meta.url));

// The desktop shell embeds exactly what lands in dist/: one page, the app module, the preview
// back end (loaded only in a plain browser), one stylesheet and the four Latin woff2 faces.
// Everything that could add a file (preload helpers, inlined or split assets) is switched off.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  resolve: {
    alias: {
      '@plex-sans': fontFiles('ibm-plex-sans'),
      '@plex-mono': fontFiles('ibm-plex-mono'),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    sourcemap: false,
    copyPublicDir: false,
    reportCompressedSize: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client", which means nothing outside a server framework.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The single stylesheet is named after the page, like the app module.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    watch: false,
    // The stylesheet's text, for tests that read its tokens (`?raw`); other CSS stays unprocessed.
    css: { include: [/styles\.css/] },
  },
});
