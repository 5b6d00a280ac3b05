// The names of the Media Studio productions filed under projects, for the project rows. They are
// read from the service only while some production is filed and the account may use the studio,
// and again when a production is filed that the last read did not know.
import { useEffect, useState } from 'react';
import { productionKey, type NamedProduction, type ProjectStore } from '../../store/projects';
import { listDramaDocuments, listTalkingProductions } from '../../views/media/mediaApi';

export function useProductions(account: string, allowed: boolean, store: ProjectStore): NamedProduction[] {
  const [known, setKnown] = useState<NamedProduction[]>([]);
  const filed = Object.keys(store.productionAssignments ?? {}).sort().join('\n');
  const missing = filed !== '' && filed.split('\n').some((key) => !known.some((p) => p.key === key));

  useEffect(() => {
    if (!allowed || !missing) return;
    const controller = new AbortController();
    // A list that cannot be read names none of its productions; the other still names its own.
    const read = async <T extends { id: string; title: string }>(kind: 'talking' | 'drama', load: (signal: AbortSignal) => Promise<T[]>) =>
      (await load(controller.signal).catch(() => [] as T[])).map((p) => ({ key: productionKey(kind, p.id), title: p.title }));
    void Promise.all([read('talking', listTalkingProductions), read('drama', listDramaDocuments)]).then(([talking, drama]) => {
      if (!controller.signal.aborted) setKnown([...talking, ...drama]);
    });
    return () => controller.abort();
    // A new read only when the filed productions change; `missing` follows from them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account, allowed, filed]);

  useEffect(() => setKnown([]), [account]);
  return allowed ? known : [];
}
