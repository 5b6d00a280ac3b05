import { useEffect, useRef, type MutableRefObject } from 'react';

// Whether the component is still mounted, for an answer that arrives after the user left it. Set
// again on every mount: React's development double mount runs the cleanup in between.
export function useOpen(): MutableRefObject<boolean> {
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return open;
}
