// Requests to the local service that could not connect after start-up. The shell listens and
// asks the desktop what became of the service, so a service that died is noticed.
type Listener = () => void;

const listeners = new Set<Listener>();

export function noteServiceUnreachable(): void {
  for (const listener of [...listeners]) listener();
}

export function onServiceUnreachable(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
