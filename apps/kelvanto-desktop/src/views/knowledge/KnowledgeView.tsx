// The Knowledge Base: personal and company knowledge bases.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function KnowledgeView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="BookOpen"
      title="Knowledge Base"
      description="Personal and company knowledge bases that tasks can mount and cite."
      panelTitle="No knowledge bases yet"
      panelText="Knowledge bases you can use will be listed here."
    />
  );
}
