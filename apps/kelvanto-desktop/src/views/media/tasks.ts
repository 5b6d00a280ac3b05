// The generation tasks of every kind in one list: quick-tool jobs, talking operations and
// short-drama jobs, newest kinds first as the service lists them.
import { dramaPlayback, dramaPlaybackPath } from './mediaApi';
import { dramaJobStatus, talkingJobStatus, type ResultItem } from './rules';
import type { Credits, DramaJob, JobStatus, MediaJob } from './validate';

export type TaskKind = 'tool' | 'talking' | 'drama';

export interface TaskRow {
  key: string;
  kind: TaskKind;
  // The operation, or the production's own name.
  title: string;
  // What of the production it makes: a text of the studio's tables; empty for a quick tool.
  part: '' | 'Complete film' | 'Clip';
  status: JobStatus;
  credits: Credits;
  job: MediaJob | null;
  productionId: string;
}

export const TASK_KIND_TEXT: Readonly<Record<TaskKind, string>> = { tool: 'Quick tools', talking: 'Programs', drama: 'Drama' };

export interface TalkingTasks {
  production: { id: string; title: string };
  operations: Array<{ id: string; kind: 'segment' | 'compose'; state: string; credits?: Credits }>;
}

export interface DramaTasks {
  production: { id: string; title: string };
  jobs: DramaJob[];
}

// A record that carries no credits has no credit record.
const NO_CREDITS: Credits = { used: null, reserved: null, pending: false, state: 'none' };

// `toolName` names a tool by its operation id, as the tool list does.
export function taskRows(jobs: MediaJob[], talking: TalkingTasks[], drama: DramaTasks[], toolName: (operation: string) => string = (op) => op): TaskRow[] {
  return [
    ...jobs.map((j) => ({ key: `tool:${j.id}`, kind: 'tool' as const, title: j.title || toolName(j.operation), part: '' as const, status: j.status, credits: j.credits, job: j, productionId: '' })),
    ...talking.flatMap(({ production, operations }) =>
      operations.map((o) => ({
        key: `talking:${o.id}`, kind: 'talking' as const, title: production.title, part: o.kind === 'compose' ? ('Complete film' as const) : ('Clip' as const),
        status: talkingJobStatus(o.state), credits: o.credits ?? NO_CREDITS, job: null, productionId: production.id,
      })),
    ),
    ...drama.flatMap(({ production, jobs: list }) =>
      list.map((j) => ({
        key: `drama:${j.id}`, kind: 'drama' as const, title: production.title, part: j.kind === 'composition' ? ('Complete film' as const) : ('Clip' as const),
        status: dramaJobStatus(j.state), credits: j.credits ?? NO_CREDITS, job: null, productionId: production.id,
      })),
    ),
  ];
}

// The finished clips and films of short dramas as results, read through their playback records.
export function dramaResults(drama: DramaTasks[]): ResultItem[] {
  return drama.flatMap(({ production, jobs }) => {
    const made = jobs.filter((j) => j.state === 'ready' && j.assetId !== '');
    const item = (j: DramaJob, title: string): ResultItem => ({
      key: `drama:${j.id}`, title, kind: 'video', source: 'drama', category: j.kind === 'composition' ? 'film' : 'clip', path: dramaPlaybackPath(j.assetId),
      record: { bytes: null, mimeType: 'video/mp4', sha256: null }, text: '', jobId: j.id, productionId: production.id,
      recordNow: async () => {
        const playback = await dramaPlayback(j.assetId);
        return { bytes: playback.bytes, mimeType: playback.mimeType, sha256: playback.sha256 };
      },
    });
    return [
      ...made.filter((j) => j.kind === 'composition').map((j) => item(j, `${production.title}.mp4`)),
      ...made.filter((j) => j.kind === 'clip').map((j, i) => item(j, `${production.title} · ${i + 1}.mp4`)),
    ];
  });
}
