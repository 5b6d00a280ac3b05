// Knowledge sources a task can mount from the composer's add menu: the user's and the
// company's knowledge bases, and which of them the session has mounted.
import { useCallback, useEffect, useState } from 'react';
import { productRequest } from '../../api/client';
import { getScopes, mountOnSession, type KnowledgeScope } from '../knowledge/knowledgeApi';
import { shownFailure, unlessRefused } from '../../api/errors';

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

// The same kind and name the mount request sends.
export function mountKey(scope: Pick<KnowledgeScope, 'kind' | 'id'>): string {
  return `knowledge:${scope.kind}|${scope.id}`;
}

// The keys of the knowledge the session has mounted; other capabilities are not knowledge.
export function readMounted(body: unknown): Set<string> {
  const list = isRecord(body) && Array.isArray(body.capabilities) ? body.capabilities.filter(isRecord) : [];
  return new Set(
    list
      .filter((c) => typeof c.kind === 'string' && c.kind.startsWith('knowledge:') && typeof c.name === 'string' && c.mounted !== false)
      .map((c) => `${c.kind as string}|${c.name as string}`),
  );
}

export async function getMounted(sessionId: string, signal?: AbortSignal): Promise<Set<string>> {
  return readMounted(await productRequest<unknown>(`/v1/sessions/${encodeURIComponent(sessionId)}/capabilities`, { signal }).then(unlessRefused));
}

export interface KnowledgeMounts {
  scopes: KnowledgeScope[];
  mounted: Set<string>;
  error: string;
  // Why the knowledge bases could not be read ('' when they were), and reading them again.
  loadError: string;
  reload(): void;
  mount(scope: KnowledgeScope): void;
}

export const KNOWLEDGE_LOAD_FAILED = 'Could not load the knowledge bases.';

export function useKnowledgeMounts(sessionId: string, enabled: boolean): KnowledgeMounts {
  const [scopes, setScopes] = useState<KnowledgeScope[]>([]);
  const [mounted, setMounted] = useState<Set<string>>(new Set());
  const [error, setError] = useState('');
  // A list that could not be read (the service away) says so and can be read again, rather than
  // leaving the knowledge sources off for the rest of the conversation.
  const [loadError, setLoadError] = useState('');
  const [round, setRound] = useState(0);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  useEffect(() => {
    setMounted(new Set());
    setError('');
    if (!enabled) return;
    const controller = new AbortController();
    getScopes(controller.signal)
      .then((s) => {
        setScopes([...s.personal, ...s.enterprise]);
        setLoadError('');
      })
      .catch((e: unknown) => {
        if (controller.signal.aborted) return;
        setScopes([]);
        setLoadError(shownFailure(KNOWLEDGE_LOAD_FAILED, e));
      });
    getMounted(sessionId, controller.signal).then(setMounted).catch(() => undefined);
    return () => controller.abort();
  }, [sessionId, enabled, round]);
  const mount = useCallback(
    (scope: KnowledgeScope) => {
      setError('');
      mountOnSession(sessionId, scope)
        .then(() => setMounted((m) => new Set([...m, mountKey(scope)])))
        .catch((e: unknown) => setError(shownFailure('Could not mount this knowledge base.', e)));
    },
    [sessionId],
  );
  return { scopes, mounted, error, loadError, reload, mount };
}
