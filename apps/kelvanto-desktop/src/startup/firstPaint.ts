// The page's first frame. Until the booting screen has been painted, start-up keeps the heavy
// work back: rendering the application frame would hold the page's thread, and the desktop's
// synchronous commands (brand, tray language) its main thread, which shows the page's frames.
// A local service that answers before the first paint then no longer keeps the window blank.

// A hidden or throttled page may not run animation frames for a long while: start-up never
// waits longer than this for them.
export const FIRST_PAINT_WAIT_MS = 1000;

let painted: Promise<void> | null = null;

// Resolves once the page's first frame has been painted: the callbacks of one animation frame
// run before it is painted, those of the next one after. Without animation frames (a hidden
// page, a test without a document) it resolves at once. Call it once the first screen is in
// the document, so that the frame waited for shows it.
export function afterFirstPaint(): Promise<void> {
  painted ??= afterNextPaint();
  return painted;
}

// Resolves once the next frame has been painted, on the same terms: for a screen just put in
// the document that must be seen before a synchronous desktop command holds the window.
export function afterNextPaint(): Promise<void> {
  return new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined' || document.visibilityState === 'hidden') {
      resolve();
      return;
    }
    const bound = setTimeout(resolve, FIRST_PAINT_WAIT_MS);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      clearTimeout(bound);
      resolve();
    }));
  });
}

// Runs `work` once the first frame has been painted (at once after that).
export function afterFirstPaintDo(work: () => void): void {
  void afterFirstPaint().then(work);
}
