import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The desktop shell loads the development server at this port in development builds and the
// packaged dist/ otherwise, so the port is fixed and the base is relative.
export default defineConfig({
  plugins: [react()],
  base: './',
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  // The tests run beside the checked build and the browsers, where the CPU-bound ones (the
  // rendered import property, the whole-source checks, the model tests) ran 25 times slower than
  // alone: 5 s became 144 s. A time limit only has to catch a hang.
  test: {
    include: ['src/**/*.test.{ts,tsx}'], environment: 'node', setupFiles: ['src/testSetup.ts'],
    testTimeout: 600_000, hookTimeout: 180_000,
    // Worker threads instead of child processes: every file is still isolated, at a fifth less
    // processor time (no test needs a process of its own).
    pool: 'threads',
  },
});
