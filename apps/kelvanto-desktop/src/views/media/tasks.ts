// The generation tasks of every kind in one list: quick-tool jobs, talking operations and
// short-drama jobs, newest kinds first as the service lists them.
import { dramaJobStatus, talkingJobStatus } from './rules';
import type { Credits, DramaJob, JobStatus, MediaJob } from './validate';

export type TaskKind = 'tool' | 'talking' | 'drama';

export interface TaskRow {
  key: string;
  kind: TaskKind;
  // A text of the studio's tables, or a name of the user's own.
  title: string;
  status: JobStatus;
  credits: Credits | null;
  job: MediaJob | null;
  productionId: string;
}

export const TASK_KIND_TEXT: Readonly<Record<TaskKind, string>> = { tool: 'Quick tools', talking: 'Programs', drama: 'Drama' };

export interface TalkingTasks {
  production: { id: string; title: string };
  operations: Array<{ id: string; kind: 'segment' | 'compose'; state: string }>;
}

export interface DramaTasks {
  production: { id: string; title: string };
  jobs: DramaJob[];
}

export function taskRows(jobs: MediaJob[], talking: TalkingTasks[], drama: DramaTasks[]): TaskRow[] {
  return [
    ...jobs.map((j) => ({ key: `tool:${j.id}`, kind: 'tool' as const, title: j.operation, status: j.status, credits: j.credits, job: j, productionId: '' })),
    ...talking.flatMap(({ production, operations }) =>
      operations.map((o) => ({
        key: `talking:${o.id}`, kind: 'talking' as const, title: `${production.title} · ${o.kind === 'compose' ? 'Complete film' : 'Clip'}`,
        status: talkingJobStatus(o.state), credits: null, job: null, productionId: production.id,
      })),
    ),
    ...drama.flatMap(({ production, jobs: list }) =>
      list.map((j) => ({
        key: `drama:${j.id}`, kind: 'drama' as const, title: `${production.title} · ${j.kind === 'composition' ? 'Complete film' : 'Clip'}`,
        status: dramaJobStatus(j.state), credits: null, job: null, productionId: production.id,
      })),
    ),
  ];
}
