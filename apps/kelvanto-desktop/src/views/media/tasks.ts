// The generation tasks of every kind in one list: quick-tool jobs, talking operations and
// short-drama jobs, newest kinds first as the service lists them.
import { dramaJobStatus, talkingJobStatus } from './rules';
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
    ...jobs.map((j) => ({ key: `tool:${j.id}`, kind: 'tool' as const, title: j.operation, part: '' as const, status: j.status, credits: j.credits, job: j, productionId: '' })),
    ...talking.flatMap(({ production, operations }) =>
      operations.map((o) => ({
        key: `talking:${o.id}`, kind: 'talking' as const, title: production.title, part: o.kind === 'compose' ? ('Complete film' as const) : ('Clip' as const),
        status: talkingJobStatus(o.state), credits: null, job: null, productionId: production.id,
      })),
    ),
    ...drama.flatMap(({ production, jobs: list }) =>
      list.map((j) => ({
        key: `drama:${j.id}`, kind: 'drama' as const, title: production.title, part: j.kind === 'composition' ? ('Complete film' as const) : ('Clip' as const),
        status: dramaJobStatus(j.state), credits: null, job: null, productionId: production.id,
      })),
    ),
  ];
}
