program broken;
var
  count: integer;
begin
  count := 'not a number';
  writeln(count);
end.
