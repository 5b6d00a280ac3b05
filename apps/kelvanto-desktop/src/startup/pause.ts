// A pause of the start-up wait and the service watch that ends early, rejecting with the
// signal's reason, when the signal is aborted. A wait may pause hundreds of times on one signal
// (a first start's install takes minutes), so each pause takes its listener away when it ends.
export function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}
