// Try again from the failure screen: restart the local service, then wait for it afresh. The
// restart is awaited, so the first health probe never reaches the service being stopped; its
// failure is ignored (the wait then reports what is wrong).
export async function restartThenWait(restart: (() => Promise<unknown>) | null, startWaiting: () => void): Promise<void> {
  if (restart) await restart().catch(() => undefined);
  startWaiting();
}
