// The automations the local service runs on a schedule, as the sidebar and the Automations view
// read them.
import { ProductRequestError, unlessRefused } from './errors';
import { readJson, request, type RequestOptions } from './client';

export interface Automation {
  id: string;
  title: string;
  enabled: boolean;
  cron: string;
  timezone: string;
  unseenRuns: number;
  unseenFailed: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Entries without an id are dropped; everything else takes a safe default.
export function parseAutomations(body: unknown): Automation[] {
  if (!isRecord(body)) throw new Error('The automation list is not a JSON object.');
  const tasks = body.tasks === undefined ? [] : body.tasks;
  if (!Array.isArray(tasks)) throw new Error('The automation list has no task list.');
  return tasks.filter(isRecord).flatMap((task) => {
    if (typeof task.id !== 'string' || task.id === '') return [];
    const schedule = isRecord(task.schedule_raw) ? task.schedule_raw : {};
    const unseen = typeof task.unseen_runs === 'number' && Number.isInteger(task.unseen_runs) && task.unseen_runs > 0 ? task.unseen_runs : 0;
    return [{
      id: task.id,
      title: typeof task.title === 'string' ? task.title : '',
      enabled: task.enabled !== false,
      cron: typeof schedule.cron === 'string' ? schedule.cron : '',
      timezone: typeof schedule.timezone === 'string' ? schedule.timezone : '',
      unseenRuns: unseen,
      unseenFailed: task.unseen_failed === true,
    }];
  });
}

// Automation answers are read as text: an empty one is {}, and an unreadable one fails only
// when the status said success.
export async function automationRequest(path: string, options: RequestOptions = {}): Promise<unknown> {
  const response = await request(path, options);
  let body: unknown;
  let readable = true;
  try {
    body = await readJson(response);
  } catch (error) {
    if (response.ok) throw error;
    readable = false;
  }
  if (!response.ok) {
    const error = readable && isRecord(body) && typeof body.error === 'string' && body.error !== '' ? body.error : `Automation request failed (${response.status}).`;
    throw new ProductRequestError({ status: response.status, message: error });
  }
  return unlessRefused(body);
}

export async function getAutomations(signal?: AbortSignal): Promise<Automation[]> {
  return parseAutomations(await automationRequest('/v1/automations', { signal }));
}
