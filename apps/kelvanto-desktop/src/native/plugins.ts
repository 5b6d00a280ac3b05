// Community plugins are installed and removed by the desktop's plugin manager.
import { invokeDesktop, rejectionText } from '../platform/bridge';

export const PLUGIN_FAILURE = 'Could not update plugin.';

// null on success, else the failure's own text ('' when it gave none): the error field of a
// refused change or the text of a rejection.
export async function manageCommunityPlugin(action: 'add' | 'remove', packageName: string): Promise<string | null> {
  try {
    const answer = await invokeDesktop<{ ok?: unknown; error?: unknown } | null>('manage_community_plugin', { action, packageName });
    if (answer && answer.ok === true) return null;
    return typeof answer?.error === 'string' ? answer.error : '';
  } catch (reason) {
    return rejectionText(reason) ?? '';
  }
}
