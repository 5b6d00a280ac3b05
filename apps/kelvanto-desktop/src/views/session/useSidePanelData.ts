// What the side panel and the usage meter show of the open conversation: the files it produced
// (counted in the top bar even with the panel closed), the project it runs under, and the
// service's token use.
import { useEffect, useState } from 'react';
import { useFrame } from '../../frame/FrameContext';
import { projectOfTask } from '../../store/projects';
import type { ConversationState } from './conversationState';
import { getTaskUsage } from './sessionApi';
import { useArtifacts } from './SidePanel';

const USAGE_REFRESH_MS = 10_000;

export interface TaskUsage {
  tokens: number;
  contextPercent: number | null;
}

export function useSidePanelData(sessionId: string, task: boolean, state: ConversationState, onArtifactCount: (count: number) => void) {
  const { status, projects } = useFrame();
  const project = projects.projects.find((p) => p.id === projectOfTask(projects, sessionId));
  const [usage, setUsage] = useState<TaskUsage | null>(null);
  const running = state.round === 'running' || state.round === 'restoring';

  // Token use from the service: at once, then every 10 s while the round runs.
  useEffect(() => {
    if (!status.signed_in) return;
    const controller = new AbortController();
    const load = () => getTaskUsage(sessionId, controller.signal).then(setUsage).catch(() => undefined);
    void load();
    const timer = running ? setInterval(load, USAGE_REFRESH_MS) : undefined;
    return () => {
      controller.abort();
      if (timer) clearInterval(timer);
    };
  }, [sessionId, status.signed_in, running, state.tokens]);

  const artifacts = useArtifacts(sessionId, task, state);
  // The count belongs to this conversation: a newly opened one starts from its own (or none).
  useEffect(() => {
    onArtifactCount(artifacts.list.length);
  }, [artifacts.list.length, onArtifactCount]);

  return { project, usage, artifacts };
}
