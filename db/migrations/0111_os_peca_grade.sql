-- A part read into a service order by a variant's code keeps its size and
-- colour, so its stock leaves the variant.
alter table ordem_servico_item
  add column grade_id bigint references produto_grade deferrable initially immediate;
