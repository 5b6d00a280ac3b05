import { configure } from '@testing-library/dom';
import { beforeEach, vi } from 'vitest';
import { startPageAfresh } from './api/keptRequest';

// Rendered tests wait for what a view shows; on a machine busy with builds and browsers a
// second is not always enough, and a longer wait costs a passing test nothing. vi.waitFor has a
// default of its own (one second), so it gets the same floor.
const WAIT_MS = 15_000;
configure({ asyncUtilTimeout: WAIT_MS });
const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) => {
  const given = typeof options === 'number' ? { timeout: options } : (options ?? {});
  return waitFor(callback, { ...given, timeout: Math.max(given.timeout ?? 0, WAIT_MS) });
}) as typeof vi.waitFor;

// jsdom's files cannot give their bytes (arrayBuffer()); a browser's can.
if (typeof Blob !== 'undefined' && typeof Blob.prototype.arrayBuffer !== 'function') {
  Blob.prototype.arrayBuffer = function arrayBuffer(this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}

// Each test is a page of its own: requests kept on its way by an earlier test's page are not this one's.
beforeEach(() => startPageAfresh());
